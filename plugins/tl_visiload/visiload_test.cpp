// tl_visiload, the Visiload loader at its seven speeds, through its real ABI. The tests run
// from the build's top folder, where the plug-in finds its sibling at plugins/tl_maple.so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "standard_encoder.h"
#include "tape_encoder.h"
#include "visiload_encoder.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using encode::Program;
using encode::PulseTrain;
using encode::visiload::ChainWriter;
using encode::visiload::Framing;

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 11 + seed + i / 256);
  return bytes;
}

std::vector<DecodedFile> Decode(const PulseTrain& tape) {
  return PluginHarness(PluginPath("tl_visiload"), encode::CyclesToHostUnits(tape.cycles())).All();
}

std::string Settings(const Framing& framing, const char* source) {
  char text[160];
  std::snprintf(text, sizeof text,
                "Visiload T%d, %s first, %d bits a byte, %d extra header bytes: %s", framing.speed,
                framing.most_significant_first ? "MSb" : "LSb", 8 + framing.framing_bits,
                framing.header_extra, source);
  return text;
}

constexpr const char* k_no_boot = "no boot file read, the usual settings";
constexpr const char* k_from_boot = "the boot file";

Reports FileReports(const std::string& settings, uint16_t start, uint16_t end) {
  return {{settings, 0}, {"Start address:", start}, {"End address:", end}};
}

void ExpectFile(const DecodedFile& file, uint16_t start, const std::vector<uint8_t>& data,
                const std::string& settings) {
  const auto end = static_cast<uint16_t>(start + data.size());
  EXPECT_EQ(file.header.StartAddress, start);
  EXPECT_EQ(file.header.EndAddress, end);
  EXPECT_EQ(file.name(), std::string(16, ' '));
  EXPECT_EQ(file.data, data);
  EXPECT_EQ(file.reports, FileReports(settings, start, end));
}

TEST(Visiload, EncodedProgramsComeBackWithTheUsualSettings) {
  const Program cases[] = {
      {0x1000, Pattern(1, 1), Program::SpaceName()},
      {0x0801, Pattern(9000, 2), Program::SpaceName()},   // three blocks
      {0xFF00, Pattern(0x200, 3), Program::SpaceName()},  // wraps to $0100
      {0x0200, Pattern(0x300, 4), Program::SpaceName()},  // over the loader's page
  };
  for (const Program& program : cases) {
    PulseTrain tape;
    encode::AppendVisiloadFile(tape, program);
    const auto files = Decode(tape);
    ASSERT_EQ(files.size(), 1u) << program.load_address;
    ExpectFile(files[0], program.load_address, program.data, Settings(Framing{}, k_no_boot));
  }
}

// A boot file as the mastering tool wrote it, then a chain in its settings.
PulseTrain BootAndChain(const std::vector<uint8_t>& boot, const Framing& framing,
                        const std::vector<uint8_t>& data) {
  PulseTrain tape;
  encode::standard::AppendFile(tape, {0x02A7, boot, Program::MakeName("GAME")});
  ChainWriter chain(tape, framing);
  chain.Pilot(encode::visiload::k_chain_pilot_bytes);
  chain.Block(0x4000, std::span(data).first(700));
  chain.Block(0x42BC, std::span(data).subspan(700));
  return tape;
}

TEST(Visiload, ReadsEachSpeedAndFramingTheBootFileSets) {
  const Framing cases[] = {
      {1, true, 1, 0}, {2, false, 1, 0}, {3, true, 2, 1},  {4, false, 1, 3},
      {5, true, 1, 0}, {6, true, 3, 0},  {7, false, 2, 2},
  };
  const std::vector<uint8_t> data = Pattern(1000, 5);
  for (const Framing& framing : cases) {
    const auto files = Decode(BootAndChain(encode::visiload::BootLoader(framing), framing, data));
    // The boot file is the standard format's, not this plug-in's.
    ASSERT_EQ(files.size(), 1u) << framing.speed;
    ExpectFile(files[0], 0x4000, data, Settings(framing, k_from_boot));
  }
}

TEST(Visiload, FallsBackToTheUsualSettingsWhereTheBootHasNone) {
  const std::vector<uint8_t> data = Pattern(1000, 6);
  const Framing t6{6, true, 1, 0};
  // A boot whose bit reader is damaged: its speed still counts.
  std::vector<uint8_t> damaged = encode::visiload::BootLoader(t6);
  for (std::size_t i = 0; i < 12; ++i) damaged[16 + i] = 0xEA;
  auto files = Decode(BootAndChain(damaged, t6, data));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], 0x4000, data,
             Settings(t6, "the boot file, the usual ones where it had none"));
  // A standard file of another size is no boot: the chain is read as T2 would be.
  files = Decode(BootAndChain(std::vector<uint8_t>(300, 0xEA), t6, data));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], 0x4000, data, Settings(Framing{}, k_no_boot));
}

TEST(Visiload, PatchesChangeTheSettingsForTheBlocksAfterAndAreNoFiles) {
  PulseTrain tape;
  ChainWriter chain(tape, Framing{});
  const std::vector<uint8_t> a = Pattern(256, 10);
  const std::vector<uint8_t> b = Pattern(256, 11);
  const std::vector<uint8_t> c = Pattern(256, 12);
  const std::vector<uint8_t> d = Pattern(100, 13);
  const std::vector<uint8_t> e = Pattern(50, 14);
  chain.Pilot(256);
  chain.Block(0x2000, a);
  chain.Patch(encode::visiload::k_bits_per_byte, 10);
  chain.Block(0x2100, b);
  chain.Patch(encode::visiload::k_bit_order, 0x66);
  chain.Patch(encode::visiload::k_header_bytes, 5);
  chain.Block(0x2200, c);
  chain.Patch(encode::visiload::k_pilot_next, 0);
  chain.Block(0x2300, d);
  chain.Block(0x8000, e);  // another stretch of memory: another file
  const auto files = Decode(tape);
  ASSERT_EQ(files.size(), 2u);
  const std::vector<uint8_t> run = Concat<uint8_t>({a, b, c, d});
  EXPECT_EQ(files[0].header.StartAddress, 0x2000);
  EXPECT_EQ(files[0].data, run);
  EXPECT_EQ(files[1].header.StartAddress, 0x8000);
  EXPECT_EQ(files[1].data, e);
}

// The watch needs some two dozen pilot bytes to be sure; the reader then reads the pilot
// again from its start, so a chain whose pilot is no longer still gives its sync.
TEST(Visiload, ReadsAChainWhosePilotIsBarelyLongEnough) {
  for (const std::size_t pilot : {26U, 27U, 40U}) {
    PulseTrain tape;
    ChainWriter chain(tape, Framing{});
    chain.Pilot(pilot);
    chain.Block(0x5000, Pattern(300, 15));
    const auto files = Decode(tape);
    ASSERT_EQ(files.size(), 1u) << pilot;
    EXPECT_EQ(files[0].data, Pattern(300, 15));
  }
}

TEST(Visiload, AReadErrorInsideDataCutsTheFileThere) {
  PulseTrain tape;
  ChainWriter chain(tape, Framing{});
  chain.Pilot(256);
  chain.Block(0x3000, Pattern(500, 7));
  // A dropout (a pause) after the block's first 100 bytes.
  std::vector<uint32_t> cycles = tape.Take();
  cycles.resize(cycles.size() - std::size_t{9} * 400);
  PulseTrain with_dropout;
  for (const uint32_t pulse : cycles) with_dropout.Pulse(pulse);
  with_dropout.Gap(0.5);
  const auto files = Decode(with_dropout);
  ASSERT_EQ(files.size(), 1u);
  const Reports expected = {{Settings(Framing{}, k_no_boot), 0},
                            {"Start address:", 0x3000},
                            {"End address:", 0x3000 + 100},
                            {"Data block cut short at:", 0x3000 + 100}};
  EXPECT_EQ(files[0].reports, expected);
  EXPECT_EQ(files[0].data, Pattern(100, 7));
}

// Where plugins/tl_maple.so is missing the chain is still read, with the usual settings.
TEST(Visiload, ReadsChainsWithoutItsSibling) {
  const fs::path previous = fs::current_path();
  const fs::path empty = fs::temp_directory_path() / ("visiload-alone-" + std::to_string(getpid()));
  fs::create_directories(empty);
  const std::vector<uint8_t> data = Pattern(1000, 8);
  const Framing t6{6, true, 1, 0};
  const PulseTrain tape = BootAndChain(encode::visiload::BootLoader(t6), t6, data);
  const fs::path plugin = fs::absolute(PluginPath("tl_visiload"));
  fs::current_path(empty);
  const auto files = PluginHarness(plugin, encode::CyclesToHostUnits(tape.cycles())).All();
  fs::current_path(previous);
  fs::remove_all(empty);
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], 0x4000, data, Settings(Framing{}, k_no_boot));
}

TEST(Visiload, UnderAPermanentStopStaysWithinItsBound) {
  PulseTrain tape;
  encode::AppendVisiloadFile(tape, {0x1000, Pattern(100, 9), Program::SpaceName()});
  PluginHarness harness(PluginPath("tl_visiload"), encode::CyclesToHostUnits(tape.cycles()));
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header{};
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_LE(harness.session().pulses_served(), KnownFormat("visiload").stop_bound);
}

}  // namespace
}  // namespace nastro::test
