// tl_wildload, the Wildload loader, through its real ABI: tapes laid out here pulse by
// pulse from the loader's layout, not by nastro's own encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_status.h"
#include "plugin_harness.h"
#include "scanner.h"

namespace nastro::test {
namespace {

// $30 and $47 TAP units in host units, as a deck plays them back.
constexpr int32_t k_zero = 17;
constexpr int32_t k_one = 25;
constexpr int32_t k_pause = 20000;

struct Block {
  uint16_t first;
  uint16_t size;
  bool good_checkbyte = true;
};

uint8_t Stored(uint32_t address) {
  return static_cast<uint8_t>(address * 13 + 5);
}

std::vector<uint8_t> Memory(uint32_t first, uint32_t end) {
  std::vector<uint8_t> bytes;
  for (uint32_t address = first; address < end; ++address) bytes.push_back(Stored(address));
  return bytes;
}

std::vector<uint8_t> Chain(uint8_t pilot_byte, std::size_t pilot,
                           const std::vector<Block>& blocks) {
  std::vector<uint8_t> bytes(pilot, pilot_byte);
  for (uint8_t sync = 0x0A; sync != 0; --sync) bytes.push_back(sync);
  for (const Block& block : blocks) {
    const auto last = static_cast<uint16_t>(block.first + block.size - 1);
    bytes.insert(bytes.end(),
                 {static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8),
                  static_cast<uint8_t>(block.size), static_cast<uint8_t>(block.size >> 8), 0x00});
    uint8_t sum = 0;
    for (uint32_t address = last + 1U; address-- > block.first;) {
      bytes.push_back(static_cast<uint8_t>(Stored(address) ^ (address & 0xFF)));
      sum = static_cast<uint8_t>(sum ^ Stored(address));
    }
    bytes.push_back(block.good_checkbyte ? sum : static_cast<uint8_t>(sum ^ 0x40));
  }
  bytes.insert(bytes.end(), 5, 0x00);
  return bytes;
}

// The chain's pulses, the loader's 7 last pulses after the block that ends it, a few
// stray pulses and a pause.
std::vector<int32_t> ChainTape(uint8_t pilot_byte, std::size_t pilot,
                               const std::vector<Block>& blocks) {
  return Concat({BytePulses(Chain(pilot_byte, pilot, blocks), k_zero, k_one, false),
                 std::vector<int32_t>(7, k_zero),
                 {k_one, 9, k_zero, 40, k_one},
                 {k_pause}});
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_wildload"), pulses).All();
}

Reports FileReports(uint16_t start, uint16_t end, const char* verdict) {
  return {{"Found", 0}, {"Start address:", start}, {"End address:", end}, {verdict, 0}};
}

struct ChainCase {
  const char* label;
  uint8_t pilot_byte;
  std::size_t pilot;
  std::vector<Block> blocks;
  const char* verdict;
};

// Adjoining blocks are one file, whichever way the chain runs through memory; the file is
// verified only when every block's checkbyte holds, and written with its bytes when one
// does not.
TEST(Wildload, ReadsAChainOfAdjoiningBlocksAsOneFile) {
  const ChainCase cases[] = {
      {"one block", 0xA0, 256, {{0x0801, 1000}}, "Successful"},
      {"blocks upwards", 0xA0, 256, {{0x4000, 256}, {0x4100, 256}, {0x4200, 17}}, "Successful"},
      {"blocks downwards",
       0xA0,
       256,
       {{0xC100, 0x100}, {0xC000, 0x100}, {0xBF80, 0x80}},
       "Successful"},
      {"Galactic Games' pilot", 0x50, 256, {{0x2000, 300}}, "Successful"},
      {"a short pilot", 0xA0, 20, {{0x2000, 300}}, "Successful"},
      {"up to the top of memory", 0xA0, 256, {{0xFF00, 0x100}}, "Successful"},
      {"a wrong checkbyte", 0xA0, 256, {{0x3000, 256}, {0x3100, 256, false}}, "Checksum error!"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<DecodedFile> files = Decode(ChainTape(c.pilot_byte, c.pilot, c.blocks));
    ASSERT_EQ(files.size(), 1u);
    uint32_t low = 0x10000;
    uint32_t high = 0;
    for (const Block& block : c.blocks) {
      low = std::min<uint32_t>(low, block.first);
      high = std::max<uint32_t>(high, block.first + uint32_t{block.size});
    }
    EXPECT_EQ(files[0].name(), std::string(16, ' '));
    EXPECT_EQ(files[0].data, Memory(low, high));
    EXPECT_EQ(files[0].reports,
              FileReports(static_cast<uint16_t>(low), static_cast<uint16_t>(high), c.verdict));
  }
}

// Blocks that do not adjoin are files of their own, each with its own verdict, through
// the host's own scan.
TEST(Wildload, SplitsAChainWhereItsBlocksDoNotAdjoin) {
  MemoryPulseSource tape(
      ChainTape(0xA0, 256, {{0x0800, 0x100}, {0x0900, 0x80}, {0x6000, 0x40, false}, {0x2000, 9}}));
  const ScanResult scan = ScanTape(PluginLibrary(PluginPath("tl_wildload")), "wildload", tape, {});
  EXPECT_FALSE(scan.stalled);
  ASSERT_EQ(scan.files.size(), 3u);
  EXPECT_EQ(scan.files[0].data, Memory(0x0800, 0x0980));
  EXPECT_EQ(scan.files[0].status, FileStatus::Ok);
  EXPECT_EQ(scan.files[1].data, Memory(0x6000, 0x6040));
  EXPECT_EQ(scan.files[1].status, FileStatus::ChecksumError);
  EXPECT_EQ(scan.files[2].data, Memory(0x2000, 0x2009));
  EXPECT_EQ(scan.files[2].status, FileStatus::Ok);
}

// A block the tape cuts short is left out; the blocks before it are the file, which says
// where it was cut and gives no verdict.
TEST(Wildload, AChainCutShortKeepsItsWholeBlocks) {
  const std::vector<int32_t> tape = ChainTape(0xA0, 256, {{0x1000, 0x100}, {0x1100, 0x100}});
  const std::size_t second_block = 8UL * (256 + 10 + 5 + 0x100 + 1 + 5);
  const std::vector<DecodedFile> files = Decode(std::vector<int32_t>(
      tape.begin(), tape.begin() + static_cast<std::ptrdiff_t>(second_block + 8UL * 50)));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, Memory(0x1000, 0x1100));
  EXPECT_EQ(files[0].reports, (Reports{{"Found", 0},
                                       {"Start address:", 0x1000},
                                       {"End address:", 0x1100},
                                       {"Data block cut short at:", 0x1100}}));
}

// What the loader would not load: pilots and syncs that are not its own, and Microload's
// header (load address and the size's two's complement) behind the same pilot and sync.
TEST(Wildload, FindsNoChainWhereTheLoaderWouldNotLoadOne) {
  std::vector<uint8_t> broken_sync = Chain(0xA0, 256, {{0x2000, 64}});
  broken_sync[256 + 3] = 0x05;
  std::vector<uint8_t> microload(255, 0xA0);
  for (uint8_t sync = 0x0A; sync != 0; --sync) microload.push_back(sync);
  microload.insert(microload.end(), {0x01, 0x08, 0x9C, 0xFF});  // $0801, 100 bytes
  microload.insert(microload.end(), 101, 0x5A);
  struct RejectCase {
    const char* label;
    std::vector<uint8_t> bytes;
  };
  const RejectCase cases[] = {
      {"a pilot too short", Chain(0xA0, 8, {{0x2000, 64}})},
      {"a pilot of another byte", Chain(0x02, 256, {{0x2000, 64}})},
      {"a sync out of step", broken_sync},
      {"Microload's header", microload},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Decode(BytePulses(c.bytes, k_zero, k_one, false)).empty());
  }
}

// Once the host says stop, FindHeader reads no more than the pulses before its next
// question, wherever the stop falls: pilot, sync, first block, later blocks, trailer.
TEST(Wildload, ReturnsWithinItsStopBound) {
  constexpr uint64_t k_pulses_per_question = 16;
  const std::vector<int32_t> tape = ChainTape(0xA0, 256, {{0x1000, 0x100}, {0x1100, 0x100}});
  for (const uint64_t stop : {0UL, 1UL, 1000UL, 8UL * 260, 8UL * 400, 8UL * 700,
                              static_cast<uint64_t>(tape.size()) - 20}) {
    SCOPED_TRACE(stop);
    PluginHarness harness(PluginPath("tl_wildload"), tape);
    harness.session().set_stop_rule(StopAfterPulses(stop));
    const std::vector<DecodedFile> files = harness.All();
    EXPECT_LE(harness.session().pulses_served(), stop + k_pulses_per_question);
    // A run is a file once its first block was read whole.
    EXPECT_EQ(files.size(), stop > 8UL * (256 + 10 + 5 + 0x100 + 1) ? 1u : 0u);
  }
}

}  // namespace
}  // namespace nastro::test
