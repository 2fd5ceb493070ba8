// tl_bleepload, Firebird's Bleepload and Bleepload Special, through its real ABI.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;

constexpr const encode::BitCoding& k_bits = KnownFormat("bleepload").bits;

// Each byte is i*13 + seed, wrapping at 256: Pattern(3, 3) gives 3, 16, 29, so blocks with
// different seeds differ byte for byte.
std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

// Runs the plug-in over the whole pulse list and collects every file it finds.
std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_bleepload"), pulses).All();
}

// The four reports each file should give, in order, ending with its verdict.
Reports Verdict(const char* verdict, uint16_t start, uint16_t end) {
  return {{"Found!", 0}, {"Start address:", start}, {"End address:", end}, {verdict, 0}};
}

TEST(Bleepload, DecodesEncodedProgramsAsOneFileEach) {
  struct Case {
    uint16_t load;
    std::size_t size;
    // Programs under 320 bytes (block 0's 64 plus one 256-byte page) come back as 320 bytes, with
    // zeros after the program; the larger sizes here come back as they went.
    std::size_t comes_back;  // padded to whole blocks
  };
  // 0xC000 with 700 bytes ends in a page moved back to offset 444, so some bytes load twice but
  // the file is still 700 bytes; 0xFF00 with 600 bytes ends at 0x0158, the 16-bit sum wrapping
  // below the start.
  const Case cases[] = {{0x0801, 320, 320}, {0x1000, 1, 320},  {0xC000, 700, 700},
                        {0xFF00, 600, 600}, {0x0801, 64, 320}, {0x2000, 5000, 5000}};
  for (const Case& c : cases) {
    const Program program{c.load, Pattern(c.size, 3), Program::MakeName("IGNORED")};
    const auto files = Decode(encode::EncodeTapeAsHostUnits("bleepload", std::span(&program, 1)));
    ASSERT_EQ(files.size(), 1u) << c.size;
    std::vector<uint8_t> expected = program.data;
    expected.resize(c.comes_back, 0);
    EXPECT_EQ(files[0].data, expected) << c.size;
    // The test expects 16 spaces whatever name the program had.
    EXPECT_EQ(files[0].name(), std::string(16, ' '));
    const auto end = static_cast<uint16_t>(c.load + c.comes_back);
    EXPECT_EQ(files[0].header.StartAddress, c.load);
    EXPECT_EQ(files[0].header.EndAddress, end);
    EXPECT_EQ(files[0].reports, Verdict("Successful", c.load, end));
  }
}

// Hand-built chains, for what the encoder never writes.
struct RawBlock {
  uint16_t load = 0x0400;
  uint8_t fill = 0;
  // Added to the true checkbyte, so any nonzero value spoils it.
  int check_delta = 0;
  uint8_t next_pilot = 0x22;     // numbered blocks
  int number = -1;               // -1: its place in the chain
  // Below five the hunt cannot see the sync; 0 leaves only the inverted byte and the pilot byte.
  std::size_t pilot_bytes = 10;  // as a pause may have damaged it
  uint16_t chain_end = 0;        // Special blocks
};

std::vector<uint8_t> DataOf(const RawBlock& block, std::size_t size) {
  return Pattern(size, block.fill);
}

void Pilot(PulseTrain& tape, uint8_t pilot, std::size_t count) {
  tape.RepeatByte(k_bits, pilot, count);
  tape.Byte(k_bits, static_cast<uint8_t>(pilot ^ 0xFF));
  tape.Byte(k_bits, pilot);
}

void Ones(PulseTrain& tape, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) tape.Bit(k_bits, true);
}

// Each block sits behind the pilot that the block before it named, starting from 0x0F. It holds 64
// bytes when its number is 0 and 256 otherwise, and it carries no dummy bytes and ends with
// execution address 0x0400.
std::vector<int32_t> NumberedChain(const std::vector<RawBlock>& blocks, bool leader = true) {
  PulseTrain tape;
  if (leader) Ones(tape, 2000);
  uint8_t pilot = 0x0F;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const RawBlock& block = blocks[i];
    const uint8_t number =
        block.number >= 0 ? static_cast<uint8_t>(block.number) : static_cast<uint8_t>(i);
    const std::vector<uint8_t> data = DataOf(block, number == 0 ? 64 : 256);
    if (i != 0) tape.Gap(0.05);
    Pilot(tape, pilot, block.pilot_bytes);
    tape.Byte(k_bits, block.next_pilot);
    tape.Byte(k_bits, number);
    tape.WordLowFirst(k_bits, block.load);
    tape.Bytes(k_bits, data);
    tape.Byte(k_bits, 0);  // no dummy bytes
    tape.Byte(k_bits, static_cast<uint8_t>(encode::XorChecksum(data) + block.check_delta));
    tape.WordLowFirst(k_bits, 0x0400);
    pilot = block.next_pilot;
  }
  // Eight zero bytes, 64 0-bits with no pause before them, form the trigger that ends the chain.
  tape.RepeatByte(k_bits, 0x00, 8);  // the trigger
  Ones(tape, 2040);
  return encode::CyclesToHostUnits(tape.cycles());
}

// One pilot byte serves the whole chain and there are no pauses. Block i opens with i, so block
// 0's first byte 0 marks the Special layout. The head carries the load address, the chain end and
// 0x0801, with no dummy count or trailing word after the checkbyte.
std::vector<int32_t> SpecialChain(uint8_t pilot, const std::vector<RawBlock>& blocks) {
  PulseTrain tape;
  // 600 1-bits is more than the 256 a leader needs ahead of the first pilot.
  Ones(tape, 600);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const RawBlock& block = blocks[i];
    const std::vector<uint8_t> data = DataOf(block, 256);
    Pilot(tape, pilot, block.pilot_bytes);
    tape.Byte(k_bits, static_cast<uint8_t>(i));
    tape.WordLowFirst(k_bits, block.load);
    tape.WordLowFirst(k_bits, block.chain_end);
    tape.WordLowFirst(k_bits, 0x0801);
    tape.Bytes(k_bits, data);
    tape.Byte(k_bits, static_cast<uint8_t>(encode::XorChecksum(data) + block.check_delta));
  }
  Ones(tape, 600);
  return encode::CyclesToHostUnits(tape.cycles());
}

struct ExpectedFile {
  uint16_t start;
  uint16_t end;
  const char* verdict;
};

// An ASSERT in this helper returns only from the helper, not from the calling test.
void ExpectFiles(const std::vector<DecodedFile>& files, const std::vector<ExpectedFile>& expected) {
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].header.StartAddress, expected[i].start) << i;
    EXPECT_EQ(files[i].header.EndAddress, expected[i].end) << i;
    // The difference is taken in 16 bits, so an end that wrapped below the start still gives the
    // right size.
    EXPECT_EQ(files[i].data.size(), static_cast<uint16_t>(expected[i].end - expected[i].start));
    EXPECT_EQ(files[i].reports, Verdict(expected[i].verdict, expected[i].start, expected[i].end))
        << i;
  }
}

TEST(Bleepload, FollowsTheChainIntoOneFilePerStretchOfMemory) {
  // Block 0 loads elsewhere; blocks 1-3 fill $4000-$42FF; block 4 jumps to $8000.
  const auto files = Decode(NumberedChain({{.load = 0x0340, .next_pilot = 0x5A},
                                           {.load = 0x4000, .next_pilot = 0x01},
                                           {.load = 0x4100, .fill = 7, .next_pilot = 0xE3},
                                           {.load = 0x4200, .fill = 9, .next_pilot = 0x0F},
                                           {.load = 0x8000, .next_pilot = 0x33}}));
  // Block 0's 64 bytes give 0x0340-0x0380, and blocks 1-3 run on page by page into one file. Block
  // 4 does not meet 0x4300, so it starts a third file.
  ExpectFiles(files, {{0x0340, 0x0380, "Successful"},
                      {0x4000, 0x4300, "Successful"},
                      {0x8000, 0x8100, "Successful"}});
  // Checked again because ExpectFiles's ASSERT cannot stop this test before files[1] is indexed.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(files[1].data.begin() + 256, files[1].data.begin() + 512),
            Pattern(256, 7));
}

TEST(Bleepload, ABadCheckbyteStillGivesTheBytesAsAChecksumError) {
  // The damaged block's run, and the later ones of its chain, whose place it named.
  const auto files = Decode(NumberedChain({{.load = 0x0340, .next_pilot = 0x5A},
                                           {.load = 0x4000, .next_pilot = 0x61},
                                           {.load = 0x4100, .check_delta = 1, .next_pilot = 0x62},
                                           {.load = 0x4200, .next_pilot = 0x63},
                                           {.load = 0x9000, .next_pilot = 0x64}}));
  // Blocks 1-3 still make one file, its bytes delivered with a checksum error. Block 4, at 0x9000,
  // is expected to end in the same verdict although its own checkbyte holds.
  ASSERT_EQ(files.size(), 3u);
  ExpectFiles({files[0], files[1]},
              {{0x0340, 0x0380, "Successful"}, {0x4000, 0x4300, "Checksum error!"}});
  EXPECT_EQ(files[2].header.StartAddress, 0x9000);
  EXPECT_EQ(files[2].reports.back(), (std::pair<std::string, uint16_t>{"Checksum error!", 0}));
}

TEST(Bleepload, ReadsBlocksWhosePilotAPauseShortened) {
  const auto files =
      Decode(NumberedChain({{.load = 0x0340, .next_pilot = 0x5A, .pilot_bytes = 5},
                            {.load = 0x4000, .next_pilot = 0x61, .pilot_bytes = 6},
                            {.load = 0x4100, .next_pilot = 0x62, .pilot_bytes = 5}}));
  // Five and six pilot bytes are enough; the last block, at 0x4100, joins the second file, which
  // then ends at 0x4200.
  ExpectFiles(files, {{0x0340, 0x0380, "Successful"}, {0x4000, 0x4200, "Successful"}});
}

TEST(Bleepload, ReadsTheSpecialVariantUpToItsLastBlock) {
  // Its own pilot byte for the whole chain, no pauses, the chain's end in every block.
  const auto files = Decode(Concat<int32_t>(
      {SpecialChain(0x34, {{.load = 0x0800, .chain_end = 0x0B00},
                           {.load = 0x0900, .fill = 4, .chain_end = 0x0B00},
                           {.load = 0x0A00, .fill = 5, .chain_end = 0x0B00}}),
       SpecialChain(0x65, {{.load = 0xC000, .check_delta = 3, .chain_end = 0xC100}})}));
  // The first chain ends with block 0x0A00, whose next page 0x0B matches the chain end. The second
  // chain's only block is its own last, and its spoiled checkbyte gives a checksum error.
  ExpectFiles(files, {{0x0800, 0x0B00, "Successful"}, {0xC000, 0xC100, "Checksum error!"}});
}

TEST(Bleepload, StrayBytesThatLookLikeASyncGiveNoFile) {
  // A sync with no leader before it and no chain around it needs its checkbyte to hold.
  const std::vector<int32_t> stray =
      NumberedChain({{.load = 0x4000, .check_delta = 1, .number = 1}}, false);
  // Block 1 with no leader and a bad checkbyte gives nothing.
  EXPECT_TRUE(Decode(stray).empty());
  // Block 0 with a good checkbyte gives a 64-byte file at 0x4000.
  const std::vector<int32_t> good = NumberedChain({{.load = 0x4000, .number = 0}}, false);
  ExpectFiles(Decode(good), {{0x4000, 0x4040, "Successful"}});
}

TEST(Bleepload, AChainThatLosesABlockGivesNoOkFileOfWhatIsLeft) {
  // Block 2's pilot is gone: the run before it stops short, and the chain is picked up
  // again at block 4, without its start.
  const auto files = Decode(NumberedChain({{.load = 0x0340, .next_pilot = 0x5A},
                                           {.load = 0x4000, .next_pilot = 0x61},
                                           {.load = 0x4100, .next_pilot = 0x62, .pilot_bytes = 0},
                                           {.load = 0x4200, .next_pilot = 0x63},
                                           {.load = 0x4300, .next_pilot = 0x64}}));
  // With no pilot bytes, block 2's sync is never found, so the run before it ends at 0x4100, cut
  // short. Block 3 gives no file, and block 4 becomes a file of its own at 0x4300, flagged as
  // picked up part-way.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].reports, Verdict("Successful", 0x0340, 0x0380));
  EXPECT_EQ(files[1].reports, (Reports{{"Found!", 0},
                                       {"Start address:", 0x4000},
                                       {"End address:", 0x4100},
                                       {"Data block cut short at:", 0x4100}}));
  EXPECT_EQ(files[2].reports, (Reports{{"Found!", 0},
                                       {"Start address:", 0x4300},
                                       {"End address:", 0x4400},
                                       {"Chain damaged or picked up part-way before this file", 0},
                                       {"Checksum error!", 0}}));
  EXPECT_EQ(files[2].data, Pattern(256, 0));
}

TEST(Bleepload, TapeEndingInsideABlockCutsTheFileThere) {
  std::vector<int32_t> pulses = NumberedChain({{.load = 0x0340, .next_pilot = 0x5A},
                                               {.load = 0x4000, .next_pilot = 0x61},
                                               {.load = 0x4100, .next_pilot = 0x62}});
  // Each bit is one pulse: dropping the 2040-bit trailer, the 64-bit trigger and 800 more pulses
  // removes block 2's 32-bit tail and the last 96 of its 256 bytes.
  pulses.resize(pulses.size() - 2040 - 64 - std::size_t{8} * 100);  // into the last block's data
  const auto files = Decode(pulses);
  // Block 2 gives no file, and the file before it ends at 0x4100, reported as cut short there.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].header.EndAddress, 0x4100);
  EXPECT_EQ(files[1].reports, (Reports{{"Found!", 0},
                                       {"Start address:", 0x4000},
                                       {"End address:", 0x4100},
                                       {"Data block cut short at:", 0x4100}}));
}

TEST(Bleepload, UnderAPermanentStopReadsOnePulse) {
  PluginHarness harness(PluginPath("tl_bleepload"), NumberedChain({{.load = 0x4000}}));
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header{};
  EXPECT_FALSE(harness.session().FindHeader(header));
  // Under a stop that never lifts, the search reads exactly the registry's stop_bound pulses, one
  // by the test's name.
  EXPECT_EQ(harness.session().pulses_served(), KnownFormat("bleepload").stop_bound);
}

}  // namespace
}  // namespace nastro::test
