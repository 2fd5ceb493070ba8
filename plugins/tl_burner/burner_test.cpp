// tl_burner through its ABI, its sibling tl_maple loaded from plugins/ as the command does:
// the settings a boot gives in each layout, the settings learned where no boot was read,
// blocks cut short, stops, and the tapes of every other format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "pulse_train.h"
#include "standard_encoder.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_test_support.h"

namespace nastro::test {
namespace {

using encode::BitCoding;
using encode::BitOrder;
using encode::Program;
using encode::PulseTrain;

constexpr uint8_t k_key = 0x59;
constexpr uint32_t k_zero = 272;  // TAP $22
constexpr uint32_t k_one = 528;   // TAP $42
// Where each layout keeps its shift opcode, pilot and sync: Burner and the two variants.
constexpr std::size_t k_layouts[3][3] = {
    {0x83, 0x88, 0x93}, {0x82, 0x87, 0x92}, {0x84, 0x89, 0x94}};
// The pulses some tapes add after a block.
constexpr const char* k_tail = "001000100010101";

struct TapeCase {
  std::string label;
  bool msb_first = true;
  uint8_t pilot = 0xE3;
  uint8_t sync = 0xA5;
  int layout = 0;     // -1: no boot on the tape
  bool tail = false;  // 15 pulses after each block
};

void PrintTo(const TapeCase& tape, std::ostream* out) {
  *out << tape.label;
}

std::vector<Program> TwoPrograms() {
  Program first{0x1000, std::vector<uint8_t>(300), Program::SpaceName()};
  Program second{0xC000, std::vector<uint8_t>(1000), Program::SpaceName()};
  for (std::size_t i = 0; i < first.data.size(); ++i) first.data[i] = static_cast<uint8_t>(i * 7);
  for (std::size_t i = 0; i < second.data.size(); ++i) {
    second.data[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  return {first, second};
}

// A boot whose header block carries the settings, enciphered, in the case's layout.
void AppendBoot(PulseTrain& tape, const TapeCase& c) {
  Program boot{0x0801, std::vector<uint8_t>(13, 0xEA), Program::MakeName("GAME")};
  std::vector<uint8_t> header = encode::standard::HeaderPayload(
      encode::standard::k_type_program, boot.load_address, boot.end_address(), boot.name);
  for (std::size_t i = 21; i < header.size(); ++i) header[i] = 0xEA ^ k_key;
  const auto& at = k_layouts[c.layout];
  header[at[0]] = (c.msb_first ? 0x26 : 0x66) ^ k_key;
  header[at[1]] = c.pilot ^ k_key;
  header[at[2]] = c.sync ^ k_key;
  encode::standard::AppendFileWithHeader(tape, header, boot);
}

std::vector<uint32_t> BurnerTape(const TapeCase& c, const std::vector<Program>& programs) {
  const BitCoding coding{
      k_zero, k_one,
      c.msb_first ? BitOrder::MostSignificantFirst : BitOrder::LeastSignificantFirst};
  PulseTrain tape;
  if (c.layout >= 0) AppendBoot(tape, c);
  for (const Program& program : programs) {
    tape.RepeatByte(coding, c.pilot, 95);
    tape.Byte(coding, c.sync);
    tape.WordLowFirst(coding, program.load_address);
    tape.WordLowFirst(coding, program.end_address());
    tape.Bytes(coding, program.data);
    if (c.layout > 0) {  // the variant: more files follow, then the execution address
      tape.Byte(coding, 0);
      tape.WordLowFirst(coding, 0x080D);
    }
    if (c.tail) {
      for (const char* bit = k_tail; *bit != '\0'; ++bit) tape.Bit(coding, *bit == '1');
    }
    tape.Gap(0.5);
  }
  return tape.Take();
}

bool Told(const DecodedFile& file, const std::string& text) {
  for (const auto& [line, value] : file.reports) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class BurnerTapes : public ::testing::TestWithParam<TapeCase> {};

TEST_P(BurnerTapes, GiveEveryFileWithTheSettingsTheyCameWith) {
  const TapeCase& c = GetParam();
  const std::vector<Program> programs = TwoPrograms();
  PluginHarness harness(PluginPath("tl_burner"),
                        encode::CyclesToHostUnits(BurnerTape(c, programs)));
  const std::vector<DecodedFile> files = harness.All();
  ASSERT_EQ(files.size(), programs.size());
  char settings[96];
  std::snprintf(settings, sizeof settings, "Pilot $%02X, sync $%02X, %s first (%s", c.pilot, c.sync,
                c.msb_first ? "high bit" : "low bit",
                c.layout >= 0 ? "from the boot" : "no boot read: learned from the tape");
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].header.StartAddress, programs[i].load_address);
    EXPECT_EQ(files[i].header.EndAddress, programs[i].end_address());
    EXPECT_EQ(files[i].data, programs[i].data);
    EXPECT_EQ(files[i].name(), std::string(16, ' '));
    EXPECT_TRUE(Told(files[i], settings)) << settings;
    EXPECT_EQ(Told(files[i], "Execution address:"), c.layout > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BurnerTapes,
    ::testing::Values(TapeCase{"BootHighBitFirst", true, 0xE3, 0xA5, 0, false},
                      TapeCase{"BootLowBitFirst", false, 0x40, 0x5A, 0, false},
                      TapeCase{"BootWithTails", true, 0x80, 0x7F, 0, true},
                      TapeCase{"VariantFirstLayout", true, 0x0F, 0xF0, 1, false},
                      TapeCase{"VariantSecondLayout", false, 0xC3, 0x3C, 2, false},
                      TapeCase{"NoBootHighBitFirst", true, 0xE3, 0xA5, -1, false},
                      TapeCase{"NoBootLowBitFirst", false, 0x40, 0x5A, -1, false},
                      TapeCase{"NoBootWithTails", false, 0x96, 0x69, -1, true}),
    [](const ::testing::TestParamInfo<TapeCase>& param) { return param.param.label; });

TEST(Burner, ABootOfAnotherLoaderLeavesTheSettingsToBeLearned) {
  TapeCase c{"", false, 0x12, 0x34, -1, false};
  PulseTrain boot;
  encode::standard::AppendFile(boot,
                               Program{0x0801, std::vector<uint8_t>(20, 1), Program::SpaceName()});
  std::vector<uint32_t> cycles = boot.Take();
  const std::vector<uint32_t> blocks = BurnerTape(c, TwoPrograms());
  cycles.insert(cycles.end(), blocks.begin(), blocks.end());
  PluginHarness harness(PluginPath("tl_burner"), encode::CyclesToHostUnits(cycles));
  const std::vector<DecodedFile> files = harness.All();
  ASSERT_EQ(files.size(), 2U);
  EXPECT_TRUE(Told(files[0], "no boot read: learned from the tape"));
  EXPECT_EQ(files[1].data, TwoPrograms()[1].data);
}

TEST(Burner, ABlockTheTapeCutsShortGivesTheBytesOnTheTape) {
  const TapeCase c{"", true, 0xE3, 0xA5, 0, false};
  std::vector<uint32_t> cycles = BurnerTape(c, {TwoPrograms()[1]});
  cycles.resize(cycles.size() - 1 - std::size_t{8} * 400);  // the gap and the last 400 bytes
  PluginHarness harness(PluginPath("tl_burner"), encode::CyclesToHostUnits(cycles));
  const std::vector<DecodedFile> files = harness.All();
  ASSERT_EQ(files.size(), 1U);
  // The host reads the bytes before the address told, and no more.
  const Reports expected_cut{{"Data block cut short at:", 0xC000 + 600}};
  EXPECT_NE(std::search(files[0].reports.begin(), files[0].reports.end(), expected_cut.begin(),
                        expected_cut.end()),
            files[0].reports.end());
  const std::vector<Program> programs = TwoPrograms();
  const std::vector<uint8_t>& sent = programs[1].data;
  EXPECT_EQ(std::vector<uint8_t>(files[0].data.begin(), files[0].data.begin() + 600),
            std::vector<uint8_t>(sent.begin(), sent.begin() + 600));
}

// Stopped while the boot is read, in a pilot and inside a block: no file, and no more
// pulses read than the registry's bound.
TEST(Burner, AStopEndsTheSearchWithinItsBound) {
  const TapeCase c{"", true, 0xE3, 0xA5, 0, false};
  const std::vector<int32_t> pulses = encode::CyclesToHostUnits(BurnerTape(c, TwoPrograms()));
  // The two blocks: pilot, sync and addresses (10 bytes in all) and 1300 bytes, and the gaps.
  constexpr uint64_t k_block_pulses = uint64_t{2} * 95 * 8 + uint64_t{8} * (10 + 1300) + 2;
  const uint64_t boot_pulses = pulses.size() - k_block_pulses;
  constexpr uint64_t k_pilot_pulses = uint64_t{95} * 8;
  for (const uint64_t stop_at :
       {uint64_t{30000}, boot_pulses + 300, boot_pulses + k_pilot_pulses + 500}) {
    SCOPED_TRACE(stop_at);
    PluginHarness harness(PluginPath("tl_burner"), pulses);
    harness.session().set_stop_rule(StopAfterPulses(stop_at));
    TapeHeader header{};
    EXPECT_FALSE(harness.session().FindHeader(header));
    EXPECT_LE(harness.session().pulses_served(), stop_at + KnownFormat("burner").stop_bound);
  }
}

// Every other format's tape, as recorded and off speed, and the example tape: no file.
TEST(Burner, FindsNothingOnOtherFormatsTapes) {
  std::vector<Program> programs = TwoPrograms();
  programs[0].name = Program::MakeName("ONE");
  programs[1].name = Program::MakeName("TWO");
  for (const FormatInfo& format : k_formats) {
    if (format.name == "burner") continue;
    const std::vector<uint32_t> cycles = encode::EncodeTape(format.name, programs);
    for (const double speed : {0.8, 1.0, 1.25}) {
      SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(speed));
      std::vector<uint32_t> played;
      played.reserve(cycles.size());
      for (const uint32_t length : cycles) {
        played.push_back(static_cast<uint32_t>(std::lround(length * speed)));
      }
      PluginHarness harness(PluginPath("tl_burner"), encode::CyclesToHostUnits(played));
      EXPECT_TRUE(harness.All().empty());
    }
  }
  const TapeFile example =
      TapeFile::Open(std::filesystem::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap");
  PluginHarness harness(PluginPath("tl_burner"), ReadAllPulses(example));
  EXPECT_TRUE(harness.All().empty());
}

}  // namespace
}  // namespace nastro::test
