// tl_birch, the "Com 64" format, through its real ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;

constexpr const encode::BitCoding& k_bits = KnownFormat("com64").bits;

Program MakeProgram(uint16_t load, std::size_t size, encode::TapeName name) {
  Program program{load, {}, name};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 7 + 3));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_birch"), pulses).All();
}

encode::TapeName NameWithNulAt(std::size_t index) {
  encode::TapeName name = Program::MakeName("ABCDEFGHIJKLMNOP");
  name[index] = 0;
  return name;
}

// Addresses, bytes and tape order are the format suite's; here the name the header carries,
// byte for byte, and the exact report lines.
TEST(Birch, ReportsEachFileUnderItsName) {
  const std::vector<Program> cases = {
      MakeProgram(0x0801, 1, Program::MakeName("ONE BYTE")),
      MakeProgram(0x0801, 256, Program::MakeName("ABCDEFGHIJKLMNOP")),
      MakeProgram(0xFFF0, 32, Program::MakeName("WRAPS")),  // end 0x0010, below the start
      MakeProgram(0x1000, 10, NameWithNulAt(4)),
      MakeProgram(0x1000, 10, NameWithNulAt(0)),
      MakeProgram(0x1000, 10, Program::MakeName("\x93\xA0\xFF$")),
  };
  for (const Program& program : cases) {
    const auto files = Decode(encode::EncodeTapeAsHostUnits("com64", std::span(&program, 1)));
    ASSERT_EQ(files.size(), 1u) << FoundText(program.name);
    const DecodedFile& file = files[0];
    EXPECT_TRUE(std::equal(program.name.begin(), program.name.end(), file.header.FileName));
    EXPECT_EQ(file.data, program.data);
    const Reports expected = {{FoundText(program.name), 0},
                              {"Start address:", program.load_address},
                              {"End address:", program.end_address()},
                              {"Successful", 0}};
    EXPECT_EQ(file.reports, expected);
  }
}

// A hand-built file, for the cases the encoder never writes.
struct RawFile {
  uint8_t block_type = 1;
  uint16_t start = 0x0801;
  std::vector<uint8_t> data = {1, 2, 3};
  uint8_t data_unused = 0;
  int checksum_delta = 0;
};

void AppendRaw(PulseTrain& tape, const RawFile& file) {
  tape.RepeatByte(k_bits, 0x02, 20);
  tape.Countdown(k_bits, 9);
  tape.Byte(k_bits, file.block_type);
  const auto end = static_cast<uint16_t>(file.start + file.data.size());
  for (int byte : {file.start & 0xFF, file.start >> 8, end & 0xFF, end >> 8}) {
    tape.Byte(k_bits, static_cast<uint8_t>(byte));
  }
  tape.Byte(k_bits, 0);
  tape.Bytes(k_bits, Program::MakeName("RAW"));
  tape.RepeatByte(k_bits, 0x20, 171);
  tape.RepeatByte(k_bits, 0x02, 20);
  tape.Countdown(k_bits, 9);
  tape.Byte(k_bits, file.data_unused);
  tape.Bytes(k_bits, file.data);
  tape.Byte(k_bits, static_cast<uint8_t>(encode::XorChecksum(file.data) + file.checksum_delta));
  tape.ZeroBits(k_bits, 64);
}

std::vector<int32_t> RawTape(std::initializer_list<RawFile> files) {
  PulseTrain tape;
  for (const RawFile& file : files) AppendRaw(tape, file);
  return encode::CyclesToHostUnits(tape.cycles());
}

TEST(Birch, PassesOverABlockOfTypeZero) {
  const auto files = Decode(RawTape({{.block_type = 0, .start = 0x1111}, {.start = 0x2222}}));
  // The type-0 block's own data block is not a header either (its type byte is the
  // unused byte 0), so one file is found: the real header.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].header.StartAddress, 0x2222);
}

TEST(Birch, ReportsAChecksumErrorOnceAndStillDeliversTheBytes) {
  PluginHarness harness(PluginPath("tl_birch"),
                        RawTape({{.data = {9, 8, 7, 6}, .checksum_delta = 1}}));
  TapeHeader header{};
  ASSERT_TRUE(harness.session().FindHeader(header));
  harness.session().TakeReports();
  std::vector<uint8_t> data;
  for (int i = 0; i < 4; ++i) {
    data.push_back(harness.session().ReadByte());
    EXPECT_EQ(harness.session().reports().size(), i == 3 ? 1u : 0u);
  }
  EXPECT_EQ(data, (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(Plain(harness.session().reports()), (Reports{{"Checksum error!", 0}}));
}

TEST(Birch, NeverDeliversTheByteAfterTheDataCountdown) {
  const auto files = Decode(RawTape({{.data = {0x41, 0x42}, .data_unused = 0xEE}}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, (std::vector<uint8_t>{0x41, 0x42}));
}

TEST(Birch, UnderAPermanentStopReadsTheHeaderAndOneCountdownStep) {
  // One hunt bit and one countdown byte, 192 header bytes, then the data sync's hunt bit
  // and countdown byte: 1554 pulses, and no report.
  PluginHarness harness(PluginPath("tl_birch"), std::vector<int32_t>(5000, 17));
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header;
  std::memset(&header, 0xAA, sizeof header);
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_EQ(harness.session().pulses_served(), 9u + 192 * 8 + 9);
  EXPECT_TRUE(harness.session().reports().empty());
  // The buffer is written all the same, from the bytes read.
  EXPECT_EQ(header.StartAddress, 0);
  EXPECT_EQ(header.EndAddress, 0);
  EXPECT_EQ(header.FileName[0], 0);
  EXPECT_EQ(header.FileName[15], 0);
  // Asked once per hunt, once per failed countdown, after the first sync and before
  // reporting.
  EXPECT_EQ(harness.session().stop_questions(), 6u);
}

TEST(Birch, AStopInTheHeaderPilotTakesWhatFollowsAsAHeader) {
  const Program program = MakeProgram(0x0801, 16, Program::MakeName("X"));
  PluginHarness harness(PluginPath("tl_birch"),
                        encode::EncodeTapeAsHostUnits("com64", std::span(&program, 1)));
  harness.session().set_stop_rule(StopAfterPulses(100));
  TapeHeader header{};
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_TRUE(harness.session().reports().empty());
  EXPECT_EQ(header.StartAddress, 0x0202);  // pilot bytes, read as addresses
}

TEST(Birch, AStopThatIsTakenBackLetsTheSearchReport) {
  // Stop once, right after the first hunt bit; the host then says go on, and the search
  // reports whatever it read as a file.
  const Program program = MakeProgram(0x0801, 16, Program::MakeName("X"));
  PluginHarness harness(PluginPath("tl_birch"),
                        encode::EncodeTapeAsHostUnits("com64", std::span(&program, 1)));
  harness.session().set_stop_rule(ScriptedStops({true, false}));
  TapeHeader header{};
  EXPECT_TRUE(harness.session().FindHeader(header));
  EXPECT_FALSE(harness.session().reports().empty());
}

}  // namespace
}  // namespace nastro::test
