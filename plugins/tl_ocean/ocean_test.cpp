// tl_ocean, the Ocean/Imagine loader (F1, F2, F3), through its real ABI: tapes laid out
// here pulse by pulse from the loader's layout, not by nastro's own encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_status.h"
#include "plugin_harness.h"
#include "scanner.h"

namespace nastro::test {
namespace {

// $24 and $56 TAP units in host units, as a deck plays them back.
constexpr int32_t k_zero = 13;
constexpr int32_t k_one = 31;
constexpr int32_t k_pause = 20000;
constexpr std::size_t k_page = 256;
constexpr std::string_view k_spaces = "                ";

enum class Type : uint8_t { F1, F2, F3 };

struct SubBlock {
  uint8_t flag;
  uint8_t page;
};

std::vector<int32_t> Zeros(std::size_t count) {
  std::vector<int32_t> pulses(count, k_zero);
  return pulses;
}

std::vector<int32_t> Bytes(const std::vector<uint8_t>& bytes) {
  return BytePulses(bytes, k_zero, k_one, false);
}

std::vector<uint8_t> PageBytes(uint8_t page) {
  std::vector<uint8_t> bytes(k_page);
  for (std::size_t i = 0; i < k_page; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + page);
  return bytes;
}

// Pilot, sync, the type byte on F2 and F3, the sub-blocks, and the type's trailer.
std::vector<int32_t> ChainTape(Type type, std::size_t pilot, const std::vector<SubBlock>& blocks) {
  std::vector<int32_t> pulses = Zeros(pilot);
  pulses.push_back(k_one);
  std::vector<uint8_t> bytes;
  if (type != Type::F1) bytes.push_back(0xAA);
  for (const SubBlock& block : blocks) {
    bytes.push_back(block.flag);
    bytes.push_back(block.page);
    const std::vector<uint8_t> data = PageBytes(block.page);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  if (type == Type::F3) bytes.insert(bytes.end(), 64, 0x02);
  pulses = Concat({pulses, Bytes(bytes)});
  if (type != Type::F3) pulses = Concat({pulses, Zeros(1500)});
  pulses.push_back(k_pause);
  return pulses;
}

std::vector<uint8_t> RunBytes(uint8_t first_page, std::size_t pages) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < pages; ++i) {
    const std::vector<uint8_t> page = PageBytes(static_cast<uint8_t>(first_page + i));
    bytes.insert(bytes.end(), page.begin(), page.end());
  }
  return bytes;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_ocean"), pulses).All();
}

Reports FileReports(uint16_t start, uint16_t end, const char* type) {
  return {{"Found", 0}, {"Start address:", start}, {"End address:", end}, {type, 0}};
}

struct VariantCase {
  const char* label;
  Type type;
  std::size_t pilot;
  std::vector<SubBlock> blocks;
  const char* type_report;
};

// Every type, pilots from the shortest to the longest a real tape has, the page under the
// I/O area loaded with its flag set, and page $02, which is F3's end mark only.
TEST(Ocean, ReadsEveryTypeAsOneFilePerChain) {
  const VariantCase cases[] = {
      {"F1", Type::F1, 3000, {{0, 0x08}, {0, 0x09}, {0, 0x0A}}, "Type F1"},
      {"F1 with a pilot cut short", Type::F1, 1200, {{0, 0x40}}, "Type F1"},
      {"F2", Type::F2, 4000, {{0, 0xCF}, {1, 0xD0}, {1, 0xD1}}, "Type F2"},
      {"F2 loading page 2", Type::F2, 4000, {{0, 0x02}, {0, 0x03}}, "Type F2"},
      {"F3", Type::F3, 13000, {{0, 0x10}, {0, 0x11}}, "Type F3"},
      {"F3 up to the top of memory", Type::F3, 5000, {{0, 0xFE}, {0, 0xFF}}, "Type F3"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<DecodedFile> files = Decode(ChainTape(c.type, c.pilot, c.blocks));
    ASSERT_EQ(files.size(), 1u);
    const auto start = static_cast<uint16_t>(c.blocks.front().page << 8);
    const auto end = static_cast<uint16_t>(start + c.blocks.size() * k_page);
    EXPECT_EQ(files[0].header.StartAddress, start);
    EXPECT_EQ(files[0].header.EndAddress, end);
    EXPECT_EQ(files[0].name(), k_spaces);
    EXPECT_EQ(files[0].data, RunBytes(c.blocks.front().page, c.blocks.size()));
    EXPECT_EQ(files[0].reports, FileReports(start, end, c.type_report));
  }
}

// Pages that do not follow each other are separate files, in the order they were loaded,
// each found where its first page lies; the host's own scan gets them all, and the chain's
// type comes with the run that meets its end mark.
TEST(Ocean, SplitsAChainIntoRunsOfConsecutivePages) {
  MemoryPulseSource tape(
      ChainTape(Type::F2, 4000, {{0, 0x08}, {0, 0x09}, {0, 0x40}, {0, 0x20}, {0, 0x21}}));
  const ScanResult scan = ScanTape(PluginLibrary(PluginPath("tl_ocean")), "ocean", tape, {});
  ASSERT_EQ(scan.files.size(), 3u);
  EXPECT_FALSE(scan.stalled);
  struct Expected {
    uint8_t page;
    std::size_t pages;
    Reports reports;
  };
  const Expected expected[] = {
      {0x08, 2, {{"Found", 0}, {"Start address:", 0x0800}, {"End address:", 0x0A00}}},
      {0x40, 1, {{"Found", 0}, {"Start address:", 0x4000}, {"End address:", 0x4100}}},
      {0x20, 2, FileReports(0x2000, 0x2200, "Type F2")},
  };
  uint64_t previous_found = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const FoundFile& file = scan.files[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(file.data, RunBytes(expected[i].page, expected[i].pages));
    EXPECT_EQ(Plain(file.reports), expected[i].reports);
    EXPECT_EQ(file.status, FileStatus::Unverified);
    EXPECT_GT(file.found_pulse, previous_found);
    previous_found = file.found_pulse;
  }
}

// A lone pulse in the pilot, long or a spike, leaves the pilot whole: 2000 + 2000 pulses
// is long enough for F2, either half alone is not.
TEST(Ocean, AStrayPulseInThePilotDoesNotBreakIt) {
  for (const int32_t stray : {k_one, 2}) {
    SCOPED_TRACE(stray);
    const std::vector<DecodedFile> files =
        Decode(Concat({Zeros(2000), {stray}, ChainTape(Type::F2, 2000, {{0, 0x30}})}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data, RunBytes(0x30, 1));
  }
}

// What is not an Ocean/Imagine chain, the Novaload streams that start like one first.
TEST(Ocean, FindsNoChainWhereTheLoaderWouldNotLoadOne) {
  struct RejectCase {
    const char* label;
    std::vector<int32_t> tape;
  };
  std::vector<uint8_t> special{0xAA, 0x55, 0x08};
  const std::vector<uint8_t> page = PageBytes(0x08);
  special.insert(special.end(), page.begin(), page.end());
  special.push_back(0x5C);
  // A nameless standard Novaload file of 16 bytes at $0801: after $AA, the name length 0
  // reads as a flag and the load address less 256 as page $01.
  std::vector<uint8_t> novaload{0xAA, 0x00, 0x01, 0x07, 0x11, 0x08, 0x10, 0x01, 0x20};
  novaload.insert(novaload.end(), 16, 0x00);
  novaload.push_back(0x20);
  std::vector<uint8_t> bad_flag{0xAA, 0x05, 0x08};
  bad_flag.insert(bad_flag.end(), page.begin(), page.end());
  std::vector<uint8_t> bad_second_flag{0x00, 0x08};
  bad_second_flag.insert(bad_second_flag.end(), page.begin(), page.end());
  bad_second_flag.insert(bad_second_flag.end(), {0x37, 0x09});
  bad_second_flag.insert(bad_second_flag.end(), page.begin(), page.end());

  const RejectCase cases[] = {
      {"Novaload Special", Concat({Zeros(2500), {k_one}, Bytes(special), Zeros(2000)})},
      {"standard Novaload", Concat({Zeros(2000), {k_one}, Bytes(novaload), Zeros(2000)})},
      {"a flag that is neither $00 nor $01", Concat({Zeros(4000), {k_one}, Bytes(bad_flag)})},
      {"no flag after the first page",
       Concat({Zeros(4000), {k_one}, Bytes(bad_second_flag), Zeros(1500)})},
      {"an end mark for the first page", Concat({Zeros(4000), {k_one}, Bytes({0x01, 0x00})})},
      {"a pilot too short", ChainTape(Type::F1, 800, {{0, 0x08}})},
      {"a pause in place of the sync", Concat({Zeros(4000), {k_pause}, Bytes(bad_second_flag)})},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Decode(c.tape).empty());
  }
}

// A chain the tape ends in keeps its whole pages; the page in progress is lost and the
// file says where it was cut. One that ends right after a whole page has all its bytes.
TEST(Ocean, AChainCutShortKeepsItsWholePages) {
  const std::vector<int32_t> tape = ChainTape(Type::F2, 4000, {{0, 0x08}, {0, 0x09}, {0, 0x0A}});
  const std::size_t third_page = 4000 + 1 + 8 * (1 + 2 * 258 + 2);
  struct CutCase {
    std::size_t end;
    Reports reports;
  };
  const CutCase cases[] = {
      {third_page + 8UL * 100,
       {{"Found", 0},
        {"Start address:", 0x0800},
        {"End address:", 0x0A00},
        {"Data block cut short at:", 0x0A00}}},
      {third_page - 16, {{"Found", 0}, {"Start address:", 0x0800}, {"End address:", 0x0A00}}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.end);
    const std::vector<DecodedFile> files =
        Decode(std::vector<int32_t>(tape.begin(), tape.begin() + static_cast<long>(c.end)));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].data, RunBytes(0x08, 2));
    EXPECT_EQ(files[0].reports, c.reports);
  }
  // A run of its own that the tape cuts short in its first page holds nothing: no file.
  const std::vector<int32_t> jump = ChainTape(Type::F2, 4000, {{0, 0x08}, {0, 0x09}, {0, 0x40}});
  const std::vector<DecodedFile> files = Decode(
      std::vector<int32_t>(jump.begin(), jump.begin() + static_cast<long>(third_page + 800)));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].reports,
            (Reports{{"Found", 0}, {"Start address:", 0x0800}, {"End address:", 0x0A00}}));
}

// Once the host says stop, FindHeader reads no more than the pulses before its next
// question, wherever the stop falls: pilot, first page, later pages, trailer.
TEST(Ocean, ReturnsWithinItsStopBound) {
  constexpr uint64_t k_pulses_per_question = 16;
  const std::vector<int32_t> tape = ChainTape(Type::F2, 4000, {{0, 0x08}, {0, 0x09}, {0, 0x0A}});
  for (const uint64_t stop : {0UL, 1UL, 3000UL, 4005UL, 4000UL + 8UL * 200, 4000UL + 8UL * 600,
                              static_cast<uint64_t>(tape.size()) - 700}) {
    SCOPED_TRACE(stop);
    PluginHarness harness(PluginPath("tl_ocean"), tape);
    harness.session().set_stop_rule(StopAfterPulses(stop));
    const std::vector<DecodedFile> files = harness.All();
    EXPECT_LE(harness.session().pulses_served(), stop + k_pulses_per_question);
    // A chain is a file once its first page and the sub-block header after it are read.
    EXPECT_EQ(files.size(), stop > 7000 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace nastro::test
