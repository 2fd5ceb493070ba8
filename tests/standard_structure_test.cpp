// A tape from `nastro make --format standard` is laid out the way a C64's ROM saves one:
// the same leaders, both copies of each block, the countdowns, the checksum and the pause
// after the header, pulse class by pulse class.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nastro_command_test_support.h"
#include "pulse_units.h"
#include "tape_file.h"

namespace nastro::test {
namespace {

// Pulse lengths in host units: short ≈ 17.2, medium ≈ 23.6, long ≈ 30.8; anything much
// longer is a pause.
constexpr double k_short_medium = 20.4;
constexpr double k_medium_long = 27.2;
constexpr int32_t k_pause_from = 200;

char Classify(int32_t units) {
  if (units >= k_pause_from) return 'P';
  if (units < k_short_medium) return 'S';
  return units < k_medium_long ? 'M' : 'L';
}

// The pulse classes a C64's ROM writes, built from its recipe: a byte is the marker
// (L,M), eight bits least significant first as (S,M) for 0 and (M,S) for 1, and an odd
// parity bit; a block copy is a countdown, the bytes, their XOR and the end marker (L,S).
class RomRecipe {
 public:
  void Leader(std::size_t shorts) { m_classes.append(shorts, 'S'); }
  void Pause() { m_classes += 'P'; }

  void Byte(uint8_t value) {
    m_classes += "LM";
    bool parity = true;
    for (int bit = 0; bit < 8; ++bit) {
      const bool one = ((value >> bit) & 1) != 0;
      Bit(one);
      parity = parity != one;
    }
    Bit(parity);
  }

  void BlockCopy(const std::vector<uint8_t>& payload, bool repeat) {
    for (uint8_t count = 9; count >= 1; --count)
      Byte(static_cast<uint8_t>((repeat ? 0x00 : 0x80) | count));
    uint8_t checksum = 0;
    for (const uint8_t value : payload) {
      Byte(value);
      checksum ^= value;
    }
    Byte(checksum);
    m_classes += "LS";
  }

  // One program, up to the end of its data repeat; the trailer is left open.
  void Program(uint16_t start, const std::vector<uint8_t>& data, const std::string& name) {
    const auto end = static_cast<uint16_t>(start + data.size());
    std::vector<uint8_t> header{0x03, static_cast<uint8_t>(start & 0xFF),
                                static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(end & 0xFF),
                                static_cast<uint8_t>(end >> 8)};
    std::string padded = name;
    padded.resize(16, ' ');
    header.insert(header.end(), padded.begin(), padded.end());
    header.resize(192, 0x20);

    Leader(27136);
    BlockCopy(header, false);
    Leader(79);
    BlockCopy(header, true);
    Leader(78);
    Pause();
    Leader(5376);
    BlockCopy(data, false);
    Leader(79);
    BlockCopy(data, true);
  }

  [[nodiscard]] const std::string& classes() const { return m_classes; }

 private:
  void Bit(bool one) { m_classes += one ? "MS" : "SM"; }

  std::string m_classes;
};

class StandardStructure : public NastroCommandTest {
 protected:
  struct Read {
    std::string classes;
    std::vector<double> pauses;  // seconds
  };

  Read ReadClasses(const std::string& tape) {
    Read read;
    auto source = TapeFile::Open(Path(tape)).OpenPulses();
    std::vector<int32_t> buffer(4096);
    while (const std::size_t count = source->Read(buffer)) {
      for (std::size_t i = 0; i < count; ++i) {
        read.classes += Classify(buffer[i]);
        if (read.classes.back() == 'P') read.pauses.push_back(HostUnitsToSeconds(buffer[i]));
      }
    }
    return read;
  }

  // Expects `expected` at `at` in `actual`, then a trailer of short pulses; returns the
  // position after the trailer.
  static std::size_t ExpectProgramThenTrailer(const std::string& actual, std::size_t at,
                                              const std::string& expected) {
    const std::size_t mismatch = FirstMismatch(actual, at, expected);
    EXPECT_EQ(mismatch, expected.size())
        << "pulse " << at + mismatch << ": expected ..." << Window(expected, mismatch)
        << "..., read ..." << Window(actual, at + mismatch) << "...";
    std::size_t end = at + std::min(mismatch, expected.size());
    const std::size_t trailer_start = end;
    while (end < actual.size() && actual[end] == 'S') ++end;
    EXPECT_GT(end - trailer_start, 0U) << "no trailer after the data repeat";
    return end;
  }

 private:
  static std::size_t FirstMismatch(const std::string& actual, std::size_t at,
                                   const std::string& expected) {
    std::size_t i = 0;
    while (i < expected.size() && at + i < actual.size() && actual[at + i] == expected[i]) ++i;
    return i;
  }
  static std::string Window(const std::string& text, std::size_t at) {
    return text.substr(at < 20 ? 0 : at - 20, 40);
  }
};

TEST_F(StandardStructure, TwoProgramsFollowTheRomRecipe) {
  const std::vector<uint8_t> first = PatternBytes(300, 1);
  const std::vector<uint8_t> second = PatternBytes(40, 2);
  WriteFile("first.prg", PrgBytes(0x0801, first));
  WriteFile("second.prg", PrgBytes(0xC000, second));
  const CommandResult made =
      Nastro({"make", "first.prg", "second.prg", "--format", "standard", "-o", "tape.tap"});
  ASSERT_EQ(made.code, 0) << made.err;

  const Read read = ReadClasses("tape.tap");
  RomRecipe first_file;
  first_file.Program(0x0801, first, "FIRST");
  RomRecipe second_file;
  second_file.Program(0xC000, second, "SECOND");

  std::size_t at = ExpectProgramThenTrailer(read.classes, 0, first_file.classes());
  ASSERT_LT(at, read.classes.size());
  EXPECT_EQ(read.classes[at], 'P') << "no gap between the files";
  at = ExpectProgramThenTrailer(read.classes, at + 1, second_file.classes());
  EXPECT_EQ(at, read.classes.size());

  // The pause inside each file, and the gap between the files.
  ASSERT_EQ(read.pauses.size(), 3U);
  EXPECT_NEAR(read.pauses[0], 0.33, 0.005);
  EXPECT_NEAR(read.pauses[1], 0.3, 0.005);
  EXPECT_NEAR(read.pauses[2], 0.33, 0.005);
}

// The pulses themselves are the ROM's: TAP values 0x30, 0x42 and 0x56 and nothing else but
// the long form of the pauses.
TEST_F(StandardStructure, PulsesHaveTheRomLengths) {
  WriteFile("one.prg", PrgBytes(0x0801, PatternBytes(100, 3)));
  const CommandResult made = Nastro({"make", "one.prg", "--format", "standard", "-o", "tape.tap"});
  ASSERT_EQ(made.code, 0) << made.err;

  const std::vector<uint8_t> tap = ReadFileBytes(Path("tape.tap"));
  constexpr std::size_t k_header = 20;
  ASSERT_GT(tap.size(), k_header);
  EXPECT_EQ(tap[12], 1) << "TAP version";
  std::set<uint8_t> values;
  std::size_t long_forms = 0;
  for (std::size_t i = k_header; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      ++long_forms;
      i += 3;
      continue;
    }
    values.insert(tap[i]);
  }
  EXPECT_EQ(values, (std::set<uint8_t>{0x30, 0x42, 0x56}));
  EXPECT_EQ(long_forms, 1U) << "one pause, between header and data";
}

}  // namespace
}  // namespace nastro::test
