// The pulse primitives, driven one at a time through a probe plug-in's real ABI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_harness.h"

namespace nastro::test {
namespace {

// Pulse lengths that sit clearly on either side of each probe's threshold.
constexpr int32_t k_msb_zero = 17, k_msb_one = 27;  // threshold 22
// A pulse longer than the threshold reads as 1 and one equal or shorter as 0, so each pair sits at
// least 5 units clear of its threshold (22 - 17, 27 - 22, 16 - 10, 24 - 16).
constexpr int32_t k_lsb_zero = 10, k_lsb_one = 24;  // threshold 16

// The values the probe reads from StartAddress to choose its primitive; they must match the
// probe's switch.
enum Op : uint16_t {
  CountdownFrom9 = 1,
  CountdownFrom16 = 2,
  Marker = 3,
  RawByte = 4,
  Bit = 5,
  PrepareChecked = 6
};

// Msb lays each byte out highest bit first with the threshold-22 lengths and Lsb lowest bit first
// with the threshold-16 ones, so Lsb({0xC4}) gives the pulses of "00100011".
std::vector<int32_t> Msb(const std::vector<uint8_t>& bytes) {
  return BytePulses(bytes, k_msb_zero, k_msb_one, true);
}
std::vector<int32_t> MsbBits(std::string_view bits) {
  return BitPulses(bits, k_msb_zero, k_msb_one);
}
std::vector<int32_t> Lsb(const std::vector<uint8_t>& bytes) {
  return BytePulses(bytes, k_lsb_zero, k_lsb_one, false);
}
std::vector<int32_t> LsbBits(std::string_view bits) {
  return BitPulses(bits, k_lsb_zero, k_lsb_one);
}

// value is FileName[0] after the call, pulses the pulses the primitive consumed, questions how
// often it asked whether to stop.
struct ProbeResult {
  uint8_t value;
  uint64_t pulses;
  uint64_t questions;
};

// Runs one primitive over the pulses. Short padding keeps the tape from ending (which
// would answer every stop question with true) unless a stop rule is given.
ProbeResult RunProbe(const char* probe, Op op, std::vector<int32_t> pulses,
                     Session::StopRule stops = {}) {
  // The 64 zero pulses read as 0 bits.
  pulses.insert(pulses.end(), 64, 0);
  PluginHarness harness(ProbePath(probe), std::move(pulses));
  if (stops) harness.session().set_stop_rule(std::move(stops));
  // Only the operation is set; the probe writes its result over FileName[0], and for Marker that
  // result is always 0, so marker tests check only the pulse count.
  TapeHeader header{};
  header.StartAddress = op;
  harness.session().FindHeader(header);
  return {header.FileName[0], harness.session().pulses_served(),
          harness.session().stop_questions()};
}

// The nine bytes SyncCountdown<9> expects after the pilot; it returns the byte that follows them.
const std::vector<uint8_t> k_countdown9{9, 8, 7, 6, 5, 4, 3, 2, 1};

TEST(ReadBit, ComparesWithTheThresholdSigned) {
  struct Case {
    const char* probe;
    int32_t pulse;
    uint8_t bit;
  };
  // The threshold itself reads as 0 and one unit more as 1; zero and negative lengths read as 0
  // because the comparison is signed.
  const Case cases[] = {
      {"probe_msb22", 22, 0}, {"probe_msb22", 23, 1},      {"probe_msb22", -5, 0},
      {"probe_msb22", 0, 0},  {"probe_msb22", 1 << 30, 1}, {"probe_lsb16", 16, 0},
      {"probe_lsb16", 17, 1}, {"probe_lsb16", -100000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProbe(c.probe, Bit, {c.pulse}).value, c.bit) << c.probe << " pulse " << c.pulse;
  }
}

TEST(ReadRawByte, AssemblesBitsInTheFormatsOrder) {
  // The first bit read lands in the top bit for MSB-first and in the bottom bit for LSB-first, so
  // "00000010" and "01000000" both give 0x02, while "10000000" gives 0x80 and 0x01.
  EXPECT_EQ(RunProbe("probe_msb22", RawByte, MsbBits("00000010")).value, 0x02);
  EXPECT_EQ(RunProbe("probe_lsb16", RawByte, LsbBits("01000000")).value, 0x02);
  EXPECT_EQ(RunProbe("probe_msb22", RawByte, MsbBits("10000000")).value, 0x80);
  EXPECT_EQ(RunProbe("probe_lsb16", RawByte, LsbBits("10000000")).value, 0x01);
  // The same pulses read in the other order come out bit-reversed.
  EXPECT_EQ(RunProbe("probe_lsb16", RawByte, Lsb({0xC4})).value, 0xC4);
  EXPECT_EQ(RunProbe("probe_msb22", RawByte, MsbBits("00100011")).value, 0x23);
  EXPECT_EQ(RunProbe("probe_lsb16", RawByte, LsbBits("00100011")).value, 0xC4);
}

TEST(SyncCountdown, ReturnsTheByteAfterTheCountdown) {
  struct Case {
    const char* what;
    std::vector<int32_t> pulses;
    uint8_t result;
    uint64_t pulses_read;
  };
  // The hunt shifts one bit at a time into a register that starts at 0 and checks for 0x02 after
  // each shift; counts add whole bytes, e.g. 3 pilot, 9 countdown and 1 data byte make 13 * 8.
  // After a failed countdown the register holds the next byte but is only checked after another
  // bit, so a lone 0x02 there is missed along with its block (30 bytes read), while a second 0x02
  // shifted through brings the register back to 0x02.
  const std::vector<Case> cases = {
      {"clean block", Concat<int32_t>({Msb({2, 2, 2}), Msb(k_countdown9), Msb({0xAB})}), 0xAB,
       13 * 8},
      {"pilot off the byte grid after noise",
       Concat<int32_t>({MsbBits("1101"), Msb({2, 2}), Msb(k_countdown9), Msb({0xAB})}), 0xAB,
       4 + 12 * 8},
      {"register starts at 0, so '10' already is a pilot byte",
       Concat<int32_t>({MsbBits("10"), Msb(k_countdown9), Msb({0x5C})}), 0x5C, 2 + 10 * 8},
      {"failed countdown keeps the byte after the mismatch in the register",
       // 9 8 7 5 fails at 5, reads 0x01; one more 0-bit makes 0x02 from that register.
       Concat<int32_t>({Msb({2, 2, 9, 8, 7, 5, 1}), MsbBits("0"), Msb(k_countdown9), Msb({0xEE})}),
       0xEE, 7 * 8 + 1 + 10 * 8},
      {"a lone 0x02 right after a failed countdown is not a pilot",
       Concat<int32_t>({Msb({2, 2, 9, 5, 2}), Msb(k_countdown9), Msb({0xAA}), Msb({0, 0, 0}),
                        Msb({2, 2}), Msb(k_countdown9), Msb({0xBB})}),
       0xBB, 30 * 8},
      {"one more 0x02 after a failed countdown is found",
       Concat<int32_t>({Msb({2, 2, 9, 5, 2, 2}), Msb(k_countdown9), Msb({0xAA})}), 0xAA, 16 * 8},
  };
  for (const Case& c : cases) {
    const ProbeResult result = RunProbe("probe_msb22", CountdownFrom9, c.pulses);
    EXPECT_EQ(result.value, c.result) << c.what;
    EXPECT_EQ(result.pulses, c.pulses_read) << c.what;
  }
}

TEST(SyncCountdown, CountsDownFromTheFormatsStart) {
  // Builds 16, 15, ..., 1.
  std::vector<uint8_t> countdown16;
  for (uint8_t value = 16; value != 0; --value) countdown16.push_back(value);
  const auto pulses = Concat<int32_t>({Msb({2, 2}), Msb(countdown16), Msb({0x77})});
  EXPECT_EQ(RunProbe("probe_msb22", CountdownFrom16, pulses).value, 0x77);
  // A countdown from 9 is not one from 16.
  EXPECT_NE(RunProbe("probe_msb22", CountdownFrom16,
                     Concat<int32_t>({Msb({2, 2}), Msb(k_countdown9), Msb({0x77})}))
                .value,
            0x77);
}

TEST(SyncCountdown, UnderAPermanentStopReadsOneBitAndOneByte) {
  // The hunt reads one bit and is told to stop; the countdown step still reads a whole byte, 0x02
  // rather than 9, so 1 + 8 = 9 pulses.
  const ProbeResult result = RunProbe("probe_msb22", CountdownFrom9,
                                      Msb(std::vector<uint8_t>(40, 2)), ScriptedStops({true}));
  EXPECT_EQ(result.pulses, 9u);
  EXPECT_EQ(result.questions, 2u);  // once in the hunt, once after the failed countdown
}

TEST(SyncCountdown, StopInThePilotStillRunsTheCountdownStep) {
  // The stop arrives after two pilot bytes; the countdown step reads one more byte.
  const auto pulses = Concat<int32_t>({Msb({2, 2, 2, 2, 2}), Msb(k_countdown9), Msb({0x33})});
  // The stop comes after two bytes; the third 0x02 is read as the first countdown byte, mismatches
  // and is returned, so 3 * 8 = 24 pulses.
  const ProbeResult result = RunProbe("probe_msb22", CountdownFrom9, pulses, StopAfterPulses(16));
  EXPECT_EQ(result.value, 0x02);
  EXPECT_EQ(result.pulses, 24u);
}

TEST(SyncCountdown, AStopInTheHuntStillCompletesAMatchingCountdown) {
  // "11" then the countdown: the register reaches 0x09 without passing 0x02, and the stop
  // comes right then. The countdown step runs on and returns the byte after it.
  const auto pulses = Concat<int32_t>({MsbBits("11"), Msb(k_countdown9), Msb({0x33})});
  const ProbeResult result = RunProbe("probe_msb22", CountdownFrom9, pulses, StopAfterPulses(10));
  EXPECT_EQ(result.value, 0x33);
  // Ten hunt pulses, then the eight countdown bytes 8 down to 1 and the data byte, 9 * 8.
  EXPECT_EQ(result.pulses, 10u + 9 * 8);
}

TEST(SyncCountdown, AGoOnAfterAStopResumesTheHunt) {
  // A stop in the hunt, then "go on" after the failed countdown: the search continues.
  const auto pulses = Concat<int32_t>({MsbBits("0"), Msb({2, 2}), Msb(k_countdown9), Msb({0x5A})});
  const ProbeResult result =
      RunProbe("probe_msb22", CountdownFrom9, pulses, ScriptedStops({true, false}));
  EXPECT_EQ(result.value, 0x5A);
  // After one bit the stop sends the step to read the first 0x02 as a countdown byte, which fails;
  // "go on" resumes the hunt with 0x02 in the register, which returns to 0x02 only after the
  // second pilot's eight bits, so 1 + 8 + 8 pulses come before the countdown and data.
  EXPECT_EQ(result.pulses, 1u + 8 + 8 + 10 * 8);
}

TEST(SyncMarker, FindsPilotThenBothMarkerBytes) {
  struct Case {
    const char* what;
    std::vector<int32_t> pulses;
    uint64_t pulses_read;
  };
  // The LSB register takes bits at the top and shifts down: the 0x52 left after a failed 0x41
  // becomes 0x02 after five 0-bits (0x52 >> 5). One pilot byte is enough before the marker, but a
  // 0x52 with no pilot ahead of it is not taken as a marker.
  const std::vector<Case> cases = {
      {"clean block", Lsb({2, 2, 2, 0x52, 0x42}), 5 * 8},
      {"pilot off the byte grid", Concat<int32_t>({LsbBits("011"), Lsb({2, 2, 0x52, 0x42})}),
       3 + 4 * 8},
      {"0x52 0x41 fails and a later block is found",
       Concat<int32_t>({Lsb({2, 2, 0x52, 0x41, 0, 0}), Lsb({2, 2, 0x52, 0x42})}), 10 * 8},
      {"after a failed 0x42 the register holds 0x52; five 0-bits make a pilot byte",
       Concat<int32_t>({Lsb({2, 2, 0x52, 0x41}), LsbBits("00000"), Lsb({0x52, 0x42})}), 6 * 8 + 5},
      {"a stray 0x52 without a pilot is passed over",
       Concat<int32_t>({Lsb({0x52, 0x42, 0, 0}), Lsb({2, 0x52, 0x42})}), 7 * 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProbe("probe_lsb16", Marker, c.pulses).pulses, c.pulses_read) << c.what;
  }
}

TEST(SyncMarker, UnderAPermanentStopReadsOneBitAndTwoBytes) {
  const ProbeResult result =
      RunProbe("probe_lsb16", Marker, Lsb(std::vector<uint8_t>(40, 0)), ScriptedStops({true}));
  EXPECT_EQ(result.pulses, 17u);
}

// The data length is end - start in 16-bit arithmetic.
struct CheckedCase {
  const char* what;
  uint16_t start;
  uint16_t end;
  std::vector<uint8_t> bytes;  // data bytes followed by the checksum byte
  const char* verdict;
};

TEST(ReadCheckedByte, VerifiesTheChecksumOnTheLastByte) {
  // Lengths: 0x1001 - 0x1000 = 1, 0xC003 - 0xC000 = 3, and 0x0002 - 0xFFFF wraps to 3.
  const std::vector<CheckedCase> cases = {
      {"one byte: the checksum is the byte itself", 0x1000, 0x1001, {0x5A, 0x5A}, "Successful"},
      {"three bytes", 0xC000, 0xC003, {0x01, 0x02, 0x04, 0x07}, "Successful"},
      {"wrong checksum", 0xC000, 0xC003, {0x01, 0x02, 0x04, 0x06}, "Checksum error!"},
      {"end below start wraps", 0xFFFF, 0x0002, {0x10, 0x20, 0x40, 0x70}, "Successful"},
  };
  for (const CheckedCase& c : cases) {
    auto pulses = Lsb(c.bytes);
    pulses.insert(pulses.end(), 64, 0);
    PluginHarness harness(ProbePath("probe_lsb16"), pulses);
    TapeHeader header{};
    header.StartAddress = PrepareChecked;
    // The probe rebuilds start and end from FileName[0..3], low byte first.
    header.FileName[0] = static_cast<uint8_t>(c.start & 0xFF);
    header.FileName[1] = static_cast<uint8_t>(c.start >> 8);
    header.FileName[2] = static_cast<uint8_t>(c.end & 0xFF);
    header.FileName[3] = static_cast<uint8_t>(c.end >> 8);
    harness.session().FindHeader(header);

    const std::size_t size = c.bytes.size() - 1;
    // The ReadByte that returns the last data byte also reads the checksum byte and reports the
    // verdict, so every byte, checksum included, has been consumed by the end.
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(harness.session().ReadByte(), c.bytes[i]) << c.what;
      const bool last = i + 1 == size;
      EXPECT_EQ(harness.session().reports().size(), last ? 1u : 0u) << c.what << " byte " << i;
    }
    EXPECT_EQ(Plain(harness.session().reports()), (Reports{{c.verdict, 0}})) << c.what;
    EXPECT_EQ(harness.session().pulses_served(), c.bytes.size() * 8) << c.what;
  }
}

TEST(ReadCheckedByte, ClearsTheChecksumForEachFile) {
  // Two files back to back with the same state: the second starts from a clear checksum.
  auto pulses = Concat<int32_t>({Lsb({0xFF, 0xFF}), Lsb({0x0F, 0x0F})});
  pulses.insert(pulses.end(), 64, 0);
  PluginHarness harness(ProbePath("probe_lsb16"), pulses);
  // Both files span 0x2000 to 0x2001, one data byte each, and each is prepared anew; a 0xFF left
  // over from the first file would keep the second file's 0x0F from matching.
  for (int file = 0; file < 2; ++file) {
    TapeHeader header{};
    header.StartAddress = PrepareChecked;
    header.FileName[0] = 0x00;
    header.FileName[1] = 0x20;
    header.FileName[2] = 0x01;
    header.FileName[3] = 0x20;
    harness.session().FindHeader(header);
    harness.session().ReadByte();
  }
  EXPECT_EQ(Plain(harness.session().reports()), (Reports{{"Successful", 0}, {"Successful", 0}}));
}

}  // namespace
}  // namespace nastro::test
