// tl_usgold, the "US Gold" loader, through its real ABI: the variants real tapes hold,
// a tape that ends inside a block, stops, and other formats' tapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

constexpr const BitCoding& k_bits = KnownFormat("usgold").bits;
// The lengths of the loader's own documentation, TAP units 0x25 and 0x3F.
constexpr BitCoding k_documented_bits{296, 504, BitOrder::MostSignificantFirst};

Program MakeProgram(uint16_t load, std::size_t size, std::string_view name) {
  Program program{load, {}, Program::MakeName(name)};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 29 + 3));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_usgold"), pulses).All();
}

Reports FileReports(const Program& program, uint16_t end, const char* verdict) {
  return {{FoundText(program.name), 0},
          {"Start address:", program.load_address},
          {"End address:", end},
          {verdict, 0}};
}

// One block as a mastering tool might write it: `data` stands on tape as given, after a
// header that announces `announced` bytes and before `checkbyte`.
struct Block {
  const BitCoding* bits = &k_bits;
  std::size_t pilot_bytes = 64;
  std::string_view leading_bits;  // noise before the pilot, '0' and '1'
  std::size_t announced = 0;
  std::size_t written = 0;
  int checkbyte_delta = 0;  // added to the right checkbyte
  std::size_t trailer_bits = 8;
  bool trailer_of_ones = false;
};

std::vector<int32_t> Render(const Block& block, const Program& program) {
  const BitCoding& bits = *block.bits;
  PulseTrain tape;
  for (const char bit : block.leading_bits) tape.Bit(bits, bit == '1');
  tape.RepeatByte(bits, 0x20, block.pilot_bytes);
  tape.Byte(bits, 0xFF);
  tape.Bytes(bits, program.name);
  tape.WordLowFirst(bits, program.load_address);
  tape.WordLowFirst(bits, static_cast<uint16_t>(program.load_address + block.announced));
  const std::span<const uint8_t> written(program.data.data(), block.written);
  tape.Bytes(bits, written);
  tape.Byte(bits, static_cast<uint8_t>(encode::XorChecksum(written) + block.checkbyte_delta));
  for (std::size_t i = 0; i < block.trailer_bits; ++i) tape.Bit(bits, block.trailer_of_ones);
  tape.Gap(0.3);
  return encode::CyclesToHostUnits(tape.cycles());
}

TEST(UsGold, DecodesEncodedFilesUnderTheirNames) {
  const std::vector<Program> programs = {
      MakeProgram(0x0801, 1, "A"), MakeProgram(0xC000, 4096, "GAUNTLET II     "),
      MakeProgram(0xFFF0, 32, "WRAPS"),              // end 0x0010, below the start
      MakeProgram(0x0801, 0x10000 - 0x0801, "TOP"),  // end 0x0000
  };
  const auto files = Decode(encode::EncodeTapeAsHostUnits("usgold", programs));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Program& program = programs[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(files[i].header.StartAddress, program.load_address);
    EXPECT_EQ(files[i].header.EndAddress, program.end_address());
    EXPECT_EQ(files[i].name(), std::string(reinterpret_cast<const char*>(program.name.data()), 16));
    EXPECT_EQ(files[i].data, program.data);
    EXPECT_EQ(files[i].reports, FileReports(program, program.end_address(), "Successful"));
  }
}

TEST(UsGold, ReadsTheBlocksRealTapesHold) {
  const Program program = MakeProgram(0x4000, 300, "USGTEST");
  const uint16_t end = program.end_address();
  const std::vector<uint8_t> short_by_one(program.data.begin(), program.data.end() - 1);
  struct Case {
    const char* what;
    Block block;
    uint16_t end;
    std::vector<uint8_t> data;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"documented pulse lengths",
       {&k_documented_bits, 64, "", 300, 300},
       end,
       program.data,
       "Successful"},
      {"a short pilot", {&k_bits, 10, "", 300, 300}, end, program.data, "Successful"},
      {"a long pilot after noise off the byte grid",
       {&k_bits, 600, "1011001", 300, 300},
       end,
       program.data,
       "Successful"},
      {"no pulses after the checkbyte",
       {&k_bits, 64, "", 300, 300, 0, 0},
       end,
       program.data,
       "Successful"},
      // Gauntlet: the data is one byte shorter than the header says. (Were the pulses after
      // it a 0 byte, the block would also check at its full length, the checkbyte taken
      // for the last data byte; the full length is then believed.)
      {"one byte fewer than announced, long pulses after it",
       {&k_bits, 64, "", 300, 299, 0, 8, true},
       static_cast<uint16_t>(end - 1),
       short_by_one,
       "Successful"},
      {"one byte fewer, nothing after the checkbyte",
       {&k_bits, 64, "", 300, 299, 0, 0},
       static_cast<uint16_t>(end - 1),
       short_by_one,
       "Successful"},
      // Originals with a deliberately wrong checkbyte are still read.
      {"a wrong checkbyte",
       {&k_bits, 64, "", 300, 300, 0x5A},
       end,
       program.data,
       "Checksum error!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto files = Decode(Render(c.block, program));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].header.StartAddress, program.load_address);
    EXPECT_EQ(files[0].header.EndAddress, c.end);
    EXPECT_EQ(files[0].data, c.data);
    EXPECT_EQ(files[0].reports, FileReports(program, c.end, c.verdict));
  }
}

TEST(UsGold, TakesNoBlockWithoutAPilotOrWithNothingToLoad) {
  const Program program = MakeProgram(0x4000, 40, "X");
  EXPECT_TRUE(Decode(Render({&k_bits, 3, "", 40, 40}, program)).empty()) << "three pilot bytes";
  EXPECT_TRUE(Decode(Render({&k_bits, 64, "", 0, 0}, program)).empty()) << "end = start";
}

TEST(UsGold, ATapeEndingInsideTheDataHandsOutTheBytesOnIt) {
  const Program program = MakeProgram(0x2000, 100, "CUT");
  std::vector<int32_t> pulses = encode::EncodeTapeAsHostUnits("usgold", std::span(&program, 1));
  // The pilot, sync and header are 85 bytes; 30 data bytes and half the next remain.
  pulses.resize((85 + 30) * 8 + 4);
  const auto files = Decode(pulses);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].header.EndAddress, program.end_address());
  // The host learns from the report how many of the bytes it reads are on the tape.
  ASSERT_EQ(files[0].data.size(), program.data.size());
  EXPECT_EQ(std::vector<uint8_t>(files[0].data.begin(), files[0].data.begin() + 30),
            std::vector<uint8_t>(program.data.begin(), program.data.begin() + 30));
  EXPECT_EQ(files[0].reports, (Reports{{FoundText(program.name), 0},
                                       {"Start address:", 0x2000},
                                       {"End address:", program.end_address()},
                                       {"Data block cut short at:", 0x2000 + 30}}));
}

TEST(UsGold, UnderAPermanentStopReadsNoMoreThanItsBound) {
  const Program program = MakeProgram(0x0801, 64, "STOP");
  const auto pulses = encode::EncodeTapeAsHostUnits("usgold", std::span(&program, 1));
  // From the first pulse, in the pilot, while the header is read, and inside the data.
  for (const uint64_t stop_from : {uint64_t{0}, uint64_t{100}, uint64_t{70} * 8, uint64_t{800}}) {
    SCOPED_TRACE(stop_from);
    PluginHarness harness(PluginPath("tl_usgold"), pulses);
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
    EXPECT_LE(harness.session().pulses_served(), asked_at + stop_bounds::k_usgold);
    // A stop after the sync hands out what was read of the data, as a tape that ends does.
    EXPECT_EQ(found, stop_from > uint64_t{65} * 8);
    if (found) {
      EXPECT_EQ(harness.session().reports().back().text, "Data block cut short at:");
    }
  }
}

TEST(UsGold, ASearchAfterAStoppedOneFindsTheFile) {
  const Program program = MakeProgram(0x0801, 16, "BACK");
  PluginHarness harness(PluginPath("tl_usgold"),
                        encode::EncodeTapeAsHostUnits("usgold", std::span(&program, 1)));
  harness.session().set_stop_rule(ScriptedStops({true, false}));
  EXPECT_FALSE(harness.Next().has_value());
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data, program.data);
  EXPECT_EQ(file->reports.back().first, "Successful");
}

// Pulses as a deck at `speed` times the recording's plays them.
std::vector<int32_t> AtSpeed(const std::vector<int32_t>& pulses, double speed) {
  std::vector<int32_t> played;
  played.reserve(pulses.size());
  for (const int32_t pulse : pulses) {
    played.push_back(static_cast<int32_t>(std::lround(pulse / speed)));
  }
  return played;
}

TEST(UsGold, FindsNothingOnOtherFormatsTapes) {
  std::vector<Program> programs;
  for (std::size_t i = 0; i < 3; ++i) {
    programs.push_back(MakeProgram(static_cast<uint16_t>(0x0801 + 0x1000 * i), 700 + 900 * i, "P"));
  }
  std::vector<std::pair<std::string, std::vector<int32_t>>> tapes;
  for (const FormatInfo& format : k_formats) {
    if (format.name == "usgold") continue;
    tapes.emplace_back(format.name, encode::EncodeTapeAsHostUnits(format.name, programs));
  }
  for (const auto& [what, pulses] : tapes) {
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.25}) {
      EXPECT_TRUE(Decode(AtSpeed(pulses, speed)).empty()) << what << " at " << speed;
    }
  }
}

}  // namespace
}  // namespace nastro::test
