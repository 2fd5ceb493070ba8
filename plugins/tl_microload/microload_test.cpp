// tl_microload, the "Microload" loader, through its real ABI: the variants real tapes
// hold, a tape that ends inside a block, stops, and other formats' tapes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::BitCoding;
using encode::BitOrder;
using encode::Program;
using encode::PulseTrain;

constexpr const BitCoding& k_bits = KnownFormat("microload").bits;
// The Blue Ribbon loader's first speed, TAP units 0x1D and 0x33.
constexpr BitCoding k_blue_ribbon_bits{232, 408, BitOrder::LeastSignificantFirst};
constexpr std::string_view k_spaces = "                ";

Program MakeProgram(uint16_t load, std::size_t size) {
  Program program{load, {}, Program::MakeName("IGNORED")};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 37 + 11));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_microload"), pulses).All();
}

Reports FileReports(uint16_t start, uint16_t end, const char* last) {
  return {{"Found", 0}, {"Start address:", start}, {"End address:", end}, {last, 0}};
}

// One block as a mastering tool might write it.
struct Block {
  const BitCoding* bits = &k_bits;
  std::size_t pilot_bytes = 255;
  std::string_view leading_bits = {};  // noise before the pilot, '0' and '1'
  std::vector<uint8_t> countdown = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  int checkbyte_delta = 0;                  // added to the right checkbyte
  std::optional<uint16_t> size_field = {};  // the two's complement of the size, unless given
};

std::vector<int32_t> Render(const Block& block, const Program& program) {
  const BitCoding& bits = *block.bits;
  PulseTrain tape;
  for (const char bit : block.leading_bits) tape.Bit(bits, bit == '1');
  tape.RepeatByte(bits, 0xA0, block.pilot_bytes);
  tape.Bytes(bits, block.countdown);
  tape.WordLowFirst(bits, program.load_address);
  tape.WordLowFirst(
      bits, block.size_field.value_or(static_cast<uint16_t>(0x10000 - program.data.size())));
  tape.Bytes(bits, program.data);
  tape.Byte(bits, static_cast<uint8_t>(encode::XorChecksum(program.data) + block.checkbyte_delta));
  tape.Gap(0.3);
  return encode::CyclesToHostUnits(tape.cycles());
}

TEST(Microload, DecodesEncodedFiles) {
  const std::vector<Program> programs = {
      MakeProgram(0x0801, 1), MakeProgram(0xC000, 4096),
      MakeProgram(0xFFE0, 32),                // ends at the top of memory: end 0x0000
      MakeProgram(0x0801, 0x10000 - 0x0801),  // end 0x0000
  };
  const auto files = Decode(encode::EncodeTapeAsHostUnits("microload", programs));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& program = programs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].header.StartAddress, program.load_address);
    EXPECT_EQ(files[i].header.EndAddress, program.end_address());
    EXPECT_EQ(files[i].name(), k_spaces);  // the format carries no name
    EXPECT_EQ(files[i].data, program.data);
    EXPECT_EQ(files[i].reports,
              FileReports(program.load_address, program.end_address(), "Successful"));
  }
}

TEST(Microload, ReadsTheBlocksRealTapesHold) {
  const Program program = MakeProgram(0x4000, 300);
  struct Case {
    const char* what;
    Block block;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"Blue Ribbon's pulse lengths", {.bits = &k_blue_ribbon_bits}, "Successful"},
      {"a short pilot", {.pilot_bytes = 10}, "Successful"},
      {"a long pilot after noise off the byte grid",
       {.pilot_bytes = 900, .leading_bits = "1101101"},
       "Successful"},
      // Originals with a deliberately wrong checkbyte are still read.
      {"a wrong checkbyte", {.checkbyte_delta = 0x21}, "Checksum error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto files = Decode(Render(c.block, program));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.StartAddress, 0x4000);
    EXPECT_EQ(files[0].header.EndAddress, 0x4000 + 300);
    EXPECT_EQ(files[0].data, program.data);
    EXPECT_EQ(files[0].reports, FileReports(0x4000, 0x4000 + 300, c.verdict));
  }
}

TEST(Microload, TakesNoBlockWithoutItsWholeSyncOrWithNothingToLoad) {
  const Program program = MakeProgram(0x4000, 40);
  struct Case {
    const char* what;
    Block block;
  };
  const std::vector<Case> cases = {
      {"three pilot bytes", {.pilot_bytes = 3}},
      {"a countdown that skips 8", {.countdown = {10, 9, 7, 6, 5, 4, 3, 2, 1}}},
      {"a countdown that stops at 2", {.countdown = {10, 9, 8, 7, 6, 5, 4, 3, 2}}},
      {"a size of 0", {.size_field = 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Decode(Render(c.block, program)).empty()) << c.what;
  }
}

TEST(Microload, ATapeEndingInsideTheDataHandsOutTheBytesOnIt) {
  const Program program = MakeProgram(0x2000, 100);
  std::vector<int32_t> pulses = encode::EncodeTapeAsHostUnits("microload", std::span(&program, 1));
  // The pilot, countdown and header are 269 bytes; 30 data bytes and half the next remain.
  pulses.resize((269 + 30) * 8 + 4);
  const auto files = Decode(pulses);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].data.size(), program.data.size());
  EXPECT_EQ(std::vector<uint8_t>(files[0].data.begin(), files[0].data.begin() + 30),
            std::vector<uint8_t>(program.data.begin(), program.data.begin() + 30));
  EXPECT_EQ(files[0].reports, (Reports{{"Found", 0},
                                       {"Start address:", 0x2000},
                                       {"End address:", 0x2000 + 100},
                                       {"Data block cut short at:", 0x2000 + 30}}));
}

TEST(Microload, UnderAPermanentStopReadsNoMoreThanItsBound) {
  const Program program = MakeProgram(0x0801, 64);
  const auto pulses = encode::EncodeTapeAsHostUnits("microload", std::span(&program, 1));
  // From the first pulse, in the pilot, in the countdown, and inside the data.
  for (const uint64_t stop_from :
       {uint64_t{0}, uint64_t{100}, uint64_t{260} * 8, uint64_t{280} * 8}) {
    SCOPED_TRACE(stop_from);
    PluginHarness harness(PluginPath("tl_microload"), pulses);
    std::optional<uint64_t> first_stop;
    harness.session().set_stop_rule([&](uint64_t served) {
      if (served < stop_from) return false;
      if (!first_stop) first_stop = served;
      return true;
    });
    TapeHeader header{};
    const bool found = harness.session().FindHeader(header);
    ASSERT_TRUE(first_stop.has_value());
    // A search begun under the stop reads its first hunt bit before it asks.
    const uint64_t asked_at = stop_from == 0 ? 0 : *first_stop;
    EXPECT_LE(harness.session().pulses_served(), asked_at + stop_bounds::k_microload);
    // The countdown asks nothing once the pilot has ended; a stop after the pilot hands out
    // what was read of the data, as a tape that ends does.
    EXPECT_EQ(found, stop_from > uint64_t{255} * 8);
  }
}

TEST(Microload, ASearchAfterAStoppedOneFindsTheFile) {
  const Program program = MakeProgram(0x0801, 16);
  PluginHarness harness(PluginPath("tl_microload"),
                        encode::EncodeTapeAsHostUnits("microload", std::span(&program, 1)));
  harness.session().set_stop_rule(ScriptedStops({true, false}));
  EXPECT_FALSE(harness.Next().has_value());
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data, program.data);
  EXPECT_EQ(file->reports.back().first, "Successful");
}

TEST(Microload, FindsNothingOnOtherFormatsTapes) {
  std::vector<Program> programs;
  for (std::size_t i = 0; i < 3; ++i) {
    programs.push_back(MakeProgram(static_cast<uint16_t>(0x0801 + 0x1000 * i), 700 + 900 * i));
  }
  std::vector<std::pair<std::string, std::vector<int32_t>>> tapes;
  for (const FormatInfo& format : k_formats) {
    if (format.name == "microload") continue;
    tapes.emplace_back(format.name, encode::EncodeTapeAsHostUnits(format.name, programs));
  }
  for (const auto& [what, pulses] : tapes) {
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.25}) {
      std::vector<int32_t> played;
      for (const int32_t pulse : pulses) {
        played.push_back(static_cast<int32_t>(std::lround(pulse / speed)));
      }
      EXPECT_TRUE(Decode(played).empty()) << what << " at " << speed;
    }
  }
}

}  // namespace
}  // namespace nastro::test
