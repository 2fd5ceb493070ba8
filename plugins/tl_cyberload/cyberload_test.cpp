// tl_cyberload, Cyberload's F3 blocks, through its real ABI.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;

// The name the plugin is expected to leave in every header: sixteen spaces, since Cyberload files
// carry no name.
constexpr std::string_view k_spaces = "                ";  // 16

Program MakeProgram(uint16_t load, std::size_t size) {
  Program program{load, {}, Program::MakeName("IGNORED")};
  // Byte i is i * 29 + 7 cut to eight bits, so byte 0 is 7 and byte 9 is 268 - 256 = 12; the
  // pattern keeps neighbouring bytes different across a 256-byte block.
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 29 + 7));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_cyberload"), pulses).All();
}

std::string Verdict(const DecodedFile& file) {
  // The last report's text, or an empty string for a file that reported nothing.
  return file.reports.empty() ? std::string() : file.reports.back().first;
}

TEST(Cyberload, DecodesEncodedFilesAsChainsOfBlocks) {
  // Sizes around the encoder's 256-byte blocks: 1 and 256 fit one block, 257 needs a second block
  // of one byte, and 4096 needs sixteen full blocks.
  const std::vector<Program> cases = {
      MakeProgram(0x0801, 1),    MakeProgram(0x0801, 256), MakeProgram(0x1000, 257),
      MakeProgram(0xC000, 4096), MakeProgram(0xFFF0, 300),  // runs past $FFFF
  };
  for (const Program& program : cases) {
    const auto files = Decode(encode::EncodeTapeAsHostUnits("cyberload", std::span(&program, 1)));
    ASSERT_EQ(files.size(), 1u) << program.load_address << " " << program.data.size();
    EXPECT_EQ(files[0].header.StartAddress, program.load_address);
    EXPECT_EQ(files[0].header.EndAddress, program.end_address());
    EXPECT_EQ(files[0].name(), k_spaces);
    EXPECT_EQ(files[0].data, program.data);
    EXPECT_EQ(Verdict(files[0]), "Successful");
  }
}

// One F3 block as it stands on tape, built by hand: pilot, sync, header, data.
struct RawBlock {
  uint16_t load = 0x2000;
  std::vector<uint8_t> data;
  int pilot_bytes = 8;
  uint8_t sync = 0xCC;
  uint8_t flags = 0;
  uint16_t execution = 0;
  // BlockBytes writes header[3] so that the XOR of all eight header bytes and the data equals this
  // value; 0 gives a block whose XOR is 0.
  uint8_t check_xor = 0;  // what the XOR of the block comes to
};

// A block of four bytes.
RawBlock Block(uint16_t load = 0x2000) {
  RawBlock block;
  block.load = load;
  block.data = {0x11, 0x22, 0x33, 0x44};
  return block;
}

std::vector<uint8_t> BlockBytes(const RawBlock& block) {
  // The pilot is pilot_bytes copies of 0x0F, followed by the sync byte, the eight header bytes and
  // the data.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(block.pilot_bytes), 0x0F);
  std::vector<uint8_t> header = {static_cast<uint8_t>(block.load & 0xFF),
                                 static_cast<uint8_t>(block.load >> 8),
                                 static_cast<uint8_t>(block.data.size() & 0xFF),
                                 0,
                                 block.flags,
                                 0x5A,
                                 static_cast<uint8_t>(block.execution & 0xFF),
                                 static_cast<uint8_t>(block.execution >> 8)};
  // Starting from check_xor and XOR-ing in every header byte (header[3] still 0) and every data
  // byte, then storing the result in header[3], leaves the XOR of the whole block equal to
  // check_xor.
  uint8_t check = block.check_xor;
  for (uint8_t byte : header) check ^= byte;
  for (uint8_t byte : block.data) check ^= byte;
  header[3] = check;
  bytes.push_back(block.sync);
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), block.data.begin(), block.data.end());
  return bytes;
}

// Host units for TAP bytes: 8 cycles each at the PAL clock, as 1/44100 s.
int32_t HostUnits(int tap_bytes) {
  // For set A, 0x30 is 48 TAP bytes: 48 * 8 * 44100 / 985248 is about 17.19, so 17 units; 0x5A
  // (90) gives about 32.23, so 32.
  return static_cast<int32_t>(std::lround(tap_bytes * 8.0 * 44100.0 / 985248.0));
}

struct PulseSet {
  const char* what;
  int zero_tap;
  int one_tap;
};
// Every pulse set known from Cyberload tapes.
constexpr std::array<PulseSet, 4> k_pulse_sets = {{
    {"common set A", 0x30, 0x5A},
    {"common set B", 0x3B, 0x72},
    {"Sanxion", 0x24, 0x40},
    {"Image System", 0x55, 0xA5},
}};

std::vector<int32_t> TapeOf(const std::vector<RawBlock>& blocks, const PulseSet& set,
                            int32_t gap_pulse = 0) {
  // Each lead-in pulse is three one-bits long, e.g. 96 units for set A, which is longer than any
  // bit pulse.
  std::vector<int32_t> pulses(40, HostUnits(set.one_tap) * 3);  // a stretch of nothing
  for (const RawBlock& block : blocks) {
    const auto more =
        BytePulses(BlockBytes(block), HostUnits(set.zero_tap), HostUnits(set.one_tap), true);
    pulses.insert(pulses.end(), more.begin(), more.end());
    // With gap_pulse non-zero, one pulse of that length follows every block, as a pause between
    // them.
    if (gap_pulse != 0) pulses.push_back(gap_pulse);
  }
  // Eight zero-bit pulses close the tape after the last block.
  pulses.insert(pulses.end(), 8, HostUnits(set.zero_tap));
  return pulses;
}

TEST(Cyberload, LearnsEachKnownPulseSetFromThePilot) {
  RawBlock first = Block(0x2000);
  // The first block's 256 bytes go out with size byte 0, so each set must read 0 as 256 for the
  // second block at 0x2100 to join it: one file of 260 bytes ending at 0x2104.
  first.data.assign(256, 0xE7);
  RawBlock second = Block(0x2100);
  second.data = {0x00, 0xFF, 0x0F, 0xCC};
  for (const PulseSet& set : k_pulse_sets) {
    const auto files = Decode(TapeOf({first, second}, set));
    ASSERT_EQ(files.size(), 1u) << set.what;
    EXPECT_EQ(files[0].header.StartAddress, 0x2000) << set.what;
    EXPECT_EQ(files[0].header.EndAddress, 0x2104) << set.what;
    EXPECT_EQ(files[0].data.size(), 260u) << set.what;
    EXPECT_EQ(Verdict(files[0]), "Successful") << set.what;
  }
}

TEST(Cyberload, ReadsBlocksTheWayTheLoaderTakesThem) {
  struct Case {
    const char* what;
    std::vector<RawBlock> blocks;
    std::vector<std::pair<uint16_t, uint16_t>> files;  // start, end
    std::vector<std::string> verdicts;
  };
  RawBlock short_pilot = Block();
  short_pilot.pilot_bytes = 3;
  RawBlock long_pilot = Block();
  long_pilot.pilot_bytes = 40;
  RawBlock check_four = Block();
  check_four.check_xor = 0x04;
  RawBlock bad_check = Block();
  bad_check.check_xor = 0x40;
  RawBlock too_short = Block();
  too_short.pilot_bytes = 2;
  RawBlock other_sync = Block();
  other_sync.sync = 0xAA;
  RawBlock elsewhere = Block();
  elsewhere.load = 0x8000;
  RawBlock next = Block();
  next.load = 0x2004;
  const std::vector<Case> cases = {
      {"three pilot bytes", {short_pilot}, {{0x2000, 0x2004}}, {"Successful"}},
      {"a long pilot", {long_pilot}, {{0x2000, 0x2004}}, {"Successful"}},
      {"a check of 4, as some originals have", {check_four}, {{0x2000, 0x2004}}, {"Successful"}},
      {"a failed check", {bad_check}, {{0x2000, 0x2004}}, {"Checksum error!"}},
      {"a failed check in a chain",
       {Block(), next, bad_check},
       {{0x2000, 0x2008}, {0x2000, 0x2004}},
       {"Successful", "Checksum error!"}},
      {"two pilot bytes", {too_short}, {}, {}},
      {"another sync", {other_sync}, {}, {}},
      {"blocks that load apart are files apart",
       {Block(), elsewhere, Block(0x8004)},
       {{0x2000, 0x2004}, {0x8000, 0x8008}},
       {"Successful", "Successful"}},
  };
  for (const Case& c : cases) {
    // Every case is played with common set A; the pulse sets are covered by the test above.
    const auto files = Decode(TapeOf(c.blocks, k_pulse_sets[0]));
    ASSERT_EQ(files.size(), c.files.size()) << c.what;
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].header.StartAddress, c.files[i].first) << c.what;
      EXPECT_EQ(files[i].header.EndAddress, c.files[i].second) << c.what;
      EXPECT_EQ(Verdict(files[i]), c.verdicts[i]) << c.what;
    }
  }
}

TEST(Cyberload, AChainCrossesPausesAndReportsItsExecutionAddress) {
  RawBlock last = Block();
  last.load = 0x2004;
  // Only the last block carries flags 0x80 and an execution address, and the two blocks are parted
  // by a 4000-unit pause that the chain has to cross.
  last.flags = 0x80;
  last.execution = 0x2010;
  const auto files = Decode(TapeOf({Block(), last}, k_pulse_sets[1], 4000));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}));
  const Reports& reports = files[0].reports;
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      std::pair<std::string, uint16_t>{"Execution address:", 0x2010}),
            reports.end());
  EXPECT_NE(
      std::find(reports.begin(), reports.end(), std::pair<std::string, uint16_t>{"Blocks:", 2}),
      reports.end());
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// Every other format's tape, as recorded and played slow or fast, with programs that load
// one after another: a learned threshold finds no 0x0F pilot and sync there.
TEST(Cyberload, FindsNothingOnAnyOtherFormatsTape) {
  // 0x0801 plus 700 bytes ends at 0x0ABD, where the second program starts, so the first two load
  // one after another.
  const std::vector<Program> programs = {MakeProgram(0x0801, 700), MakeProgram(0x0ABD, 256),
                                         MakeProgram(0xC000, 33)};
  for (const FormatInfo& format : k_formats) {
    if (format.name == "cyberload") continue;
    const std::vector<int32_t> recorded = encode::EncodeTapeAsHostUnits(format.name, programs);
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.25}) {
      std::vector<int32_t> pulses;
      pulses.reserve(recorded.size());
      for (int32_t pulse : recorded) {
        // Dividing by the speed lengthens pulses when it is below 1: at 0.8 a 20-unit pulse
        // becomes 25, at 1.25 it becomes 16.
        pulses.push_back(static_cast<int32_t>(std::lround(static_cast<double>(pulse) / speed)));
      }
      EXPECT_TRUE(Decode(pulses).empty()) << format.name << " at " << speed;
    }
  }
}

}  // namespace
}  // namespace nastro::test
