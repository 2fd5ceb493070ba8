// tl_larch, the "Poke" format, through its real ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;

constexpr const encode::BitCoding& k_bits = KnownFormat("poke").bits;
constexpr std::string_view k_spaces = "                ";  // 16

Program MakeProgram(uint16_t load, std::size_t size) {
  Program program{load, {}, Program::MakeName("IGNORED")};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 13 + 5));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_larch"), pulses).All();
}

Reports FileReports(uint16_t start, uint16_t end, uint16_t entry) {
  return {{"Found!", 0},
          {"Start address:", start},
          {"End address:", end},
          {"Program's entry point:", entry}};
}

// Addresses, bytes, the blank name and tape order are the format suite's; here the exact
// report lines. The encoder writes the load address as the entry point. No checksum, no
// verdict.
TEST(Larch, ReportsEachFileWithItsEntryPoint) {
  const std::vector<Program> programs = {MakeProgram(0x0801, 1), MakeProgram(0x2000, 300),
                                         MakeProgram(0xFFF0, 32)};  // end 0x0010
  const auto files = Decode(encode::EncodeTapeAsHostUnits("poke", programs));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(files[i].data, programs[i].data) << i;
    EXPECT_EQ(files[i].reports, FileReports(programs[i].load_address, programs[i].end_address(),
                                            programs[i].load_address))
        << i;
  }
}

// A hand-built block, for the cases the encoder never writes: the bytes after the
// countdown are given as they stand on tape.
std::vector<int32_t> RawTape(std::string_view leading_bits,
                             const std::vector<uint8_t>& after_countdown) {
  PulseTrain tape;
  for (char bit : leading_bits) tape.Bit(k_bits, bit == '1');
  tape.RepeatByte(k_bits, 0x02, 20);
  tape.Countdown(k_bits, 9);
  tape.Bytes(k_bits, after_countdown);
  tape.ZeroBits(k_bits, 64);
  return encode::CyclesToHostUnits(tape.cycles());
}

TEST(Larch, ReadsTheHeaderRightAfterTheCountdown) {
  struct Case {
    const char* what;
    std::string_view leading_bits;
    std::vector<uint8_t> after_countdown;
    uint16_t start, end, entry;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      // No block-type byte: 0x34 is the start's low byte. The entry point is stored the
      // other way round from the addresses: 0x08 then 0x10 is 0x0810.
      {"addresses low first, entry high first",
       "",
       {0x34, 0x12, 0x37, 0x12, 0x08, 0x10, 0xA1, 0xB2, 0xC3},
       0x1234,
       0x1237,
       0x0810,
       {0xA1, 0xB2, 0xC3}},
      {"pilot off the byte grid after noise",
       "1101011",
       {0x00, 0xC0, 0x02, 0xC0, 0xC0, 0x00, 0x55, 0xAA},
       0xC000,
       0xC002,
       0xC000,
       {0x55, 0xAA}},
  };
  for (const Case& c : cases) {
    const auto files = Decode(RawTape(c.leading_bits, c.after_countdown));
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].header.StartAddress, c.start) << c.what;
    EXPECT_EQ(files[0].header.EndAddress, c.end) << c.what;
    EXPECT_EQ(files[0].data, c.data) << c.what;
    EXPECT_EQ(files[0].reports, FileReports(c.start, c.end, c.entry)) << c.what;
  }
}

TEST(Larch, UnderAPermanentStopReadsTheHeaderAndWritesTheBufferWithoutReporting) {
  // One hunt bit, then the countdown step's byte, which is returned as the start's low
  // byte, and the five header bytes after it: 1 + 6 * 8 pulses.
  auto pulses = Concat<int32_t>(
      {BitPulses("0", 10, 14), BytePulses({0x34, 0x12, 0x78, 0x56, 0x08, 0x10}, 10, 14, true)});
  pulses.insert(pulses.end(), 800, 10);
  PluginHarness harness(PluginPath("tl_larch"), pulses);
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header;
  std::memset(&header, 0xAA, sizeof header);
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_EQ(harness.session().pulses_served(), 1u + 6 * 8);
  EXPECT_TRUE(harness.session().reports().empty());
  EXPECT_EQ(header.StartAddress, 0x1234);
  EXPECT_EQ(header.EndAddress, 0x5678);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.FileName), 16), k_spaces);
  // Asked in the hunt, after the failed countdown, and before reporting.
  EXPECT_EQ(harness.session().stop_questions(), 3u);
}

TEST(Larch, AStopThatIsTakenBackLetsTheSearchFindTheFile) {
  // Stop right after the first hunt bit; the failed countdown asks again, hears "go on",
  // and the hunt finds the real block.
  const Program program = MakeProgram(0x0801, 16);
  PluginHarness harness(PluginPath("tl_larch"),
                        encode::EncodeTapeAsHostUnits("poke", std::span(&program, 1)));
  harness.session().set_stop_rule(ScriptedStops({true, false}));
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data, program.data);
  EXPECT_EQ(file->reports, FileReports(0x0801, program.end_address(), 0x0801));
}

}  // namespace
}  // namespace nastro::test
