// The TAP encoder's rounding and the cleaning plan's stretches, below the command.
#include "tap_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "clean_plan.h"

namespace nastro::core {
namespace {

// The version 1 long form: a zero byte, then the length in cycles as three little-endian bytes.
std::vector<uint8_t> Long(uint32_t cycles) {
  return {0, static_cast<uint8_t>(cycles), static_cast<uint8_t>(cycles >> 8),
          static_cast<uint8_t>(cycles >> 16)};
}

TEST(TapEncoder, PulsesKeepTheirNearestStepAndThePauseKeepsTheTime) {
  TapEncoder encoder;
  // A thousand pulses of 379.8 cycles are stored as 376 each: 3800 cycles short, which
  // the pause after them makes up.
  for (int i = 0; i < 1000; ++i) encoder.Measured(379.8);
  encoder.Measured(100000);
  std::vector<uint8_t> expected(1000, 47);
  const std::vector<uint8_t> pause = Long(103800);
  expected.insert(expected.end(), pause.begin(), pause.end());
  EXPECT_EQ(encoder.bytes(), expected);
  // pulses() counts measured pulses, 1001, while bytes() holds 1004, since the pause's long form
  // takes four bytes for one pulse.
  EXPECT_EQ(encoder.pulses(), 1001u);
}

TEST(TapEncoder, LongFormCases) {
  struct Case {
    const char* what;
    std::vector<double> measured;
    std::vector<uint8_t> bytes;
  };
  // 16777216 is one more than 0xFFFFFF, the most three bytes hold, so it is expected as a full
  // long form followed by one of a single cycle.
  std::vector<uint8_t> split = Long(0xFFFFFF);
  const std::vector<uint8_t> rest = Long(1);
  split.insert(split.end(), rest.begin(), rest.end());
  const std::vector<Case> cases = {
      {"a glitch keeps its own length", {2.4}, Long(2)},
      {"a glitch never becomes nothing", {0.2}, Long(1)},
      {"the longest one-byte pulse", {2043.9}, {255}},
      {"past one byte", {2044.1}, Long(2044)},
      {"past 24 bits, split", {16777216}, split},
  };
  // 2043.9 cycles is 255.49 steps and rounds to the byte 255. 2044.1 is 255.51 and would round to
  // 256, which no byte holds, so it takes the long form at its nearest cycle. 2.4 and 0.2 would
  // round to the escape byte 0, so they also take the long form, at no less than 1 cycle.
  for (const Case& c : cases) {
    TapEncoder encoder;
    for (const double cycles : c.measured) encoder.Measured(cycles);
    EXPECT_EQ(encoder.bytes(), c.bytes) << c.what;
  }
}

TEST(TapEncoder, APauseKeepsHalfOfItself) {
  TapEncoder encoder;
  // 500 pulses of 380.5 cycles stored as 384: 1750 cycles too many, more than half the
  // pause of 3000 after them.
  for (int i = 0; i < 500; ++i) encoder.Measured(380.5);
  encoder.Measured(3000);
  const std::vector<uint8_t> bytes = encoder.bytes();
  ASSERT_EQ(bytes.size(), 504u);
  // 380.5 cycles rounds to 48 steps, 3.5 over each. Taking the 1750 from the pause would leave
  // 1250, but the pause is kept at 1500, half its measured 3000. It is written in the long form
  // even though 1500 would fit a byte.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 500, bytes.end()), Long(1500));
}

TEST(TapEncoder, HeaderSaysVersionOneTheVideoStandardAndTheLength) {
  // Bytes 0 to 11 are the magic text, 12 the version, 14 the video standard, and 16 to 19 the data
  // length, little-endian, so 0x01020304 reads as 4, 3, 2, 1.
  const auto header = TapHeaderBytes(VideoStandardForClock(1022730), 0x01020304);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 12), "C64-TAPE-RAW");
  EXPECT_EQ(header[12], 1);
  EXPECT_EQ(header[14], 1);  // NTSC
  EXPECT_EQ((std::vector<uint8_t>(header.begin() + 16, header.end())),
            (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(VideoStandardForClock(985248), 0);
  EXPECT_EQ(VideoStandardForClock(1023440), 3);
}

// Only the format, the pulse range from first up to end, and the status are set; the rest of
// FoundFile keeps its defaults.
FoundFile Stretch(const char* format, uint64_t first, uint64_t end,
                  FileStatus status = FileStatus::Ok) {
  FoundFile file;
  file.format = format;
  file.first_pulse = first;
  file.end_pulse = end;
  file.status = status;
  return file;
}

TEST(CleanPlan, RewritesCleanFilesOfKnownFormatsAndNeverAnOverlap) {
  const std::vector<FoundFile> files = {
      Stretch("com64", 100, 200),
      Stretch("poke", 150, 300, FileStatus::Unverified),  // overlaps both neighbours
      Stretch("com64", 250, 400),
      Stretch("com64", 500, 600, FileStatus::ChecksumError),
      Stretch("nosuch", 700, 800),
  };
  // com64 100-200 loses its overlap with poke from 150 on, and poke 150-300 loses both of its
  // overlaps, leaving 200-250. com64 250-400 begins where poke ends, at 300. The unverified poke
  // file still gets a stretch, but the checksum error and the unknown format nosuch do not.
  const CleanPlan plan(files, 985248);
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  for (const CleanStretch& stretch : plan.stretches())
    stretches.emplace_back(stretch.first, stretch.end);
  EXPECT_EQ(stretches,
            (std::vector<std::pair<uint64_t, uint64_t>>{{100, 150}, {200, 250}, {300, 400}}));

  CleanPlan::Walker walker(plan);
  EXPECT_EQ(walker.Ideal(99, 17), std::nullopt);
  EXPECT_EQ(walker.Ideal(100, 17), 392.0);          // com64's 0
  EXPECT_EQ(walker.Ideal(101, 23), 600.0);          // over its threshold of 22: a 1
  EXPECT_EQ(walker.Ideal(102, 200), std::nullopt);  // a pause
  EXPECT_EQ(walker.Ideal(160, 17), std::nullopt);   // the overlap
  EXPECT_EQ(walker.Ideal(210, 12), 216.0);          // poke's own stretch
  EXPECT_EQ(walker.Ideal(550, 17), std::nullopt);   // a damaged file
}

TEST(CleanPlan, StandardPulsesFallInThePlugInsThreeClasses) {
  const std::vector<FoundFile> files = {Stretch("standard", 0, 100)};
  const CleanPlan plan(files, 985248);
  CleanPlan::Walker walker(plan);
  // tl_maple: up to 20 host units short, up to 27 medium, longer long.
  const std::vector<std::pair<int32_t, double>> cases = {
      {20, 384}, {21, 528}, {27, 528}, {28, 688}};
  // Each pair straddles a class boundary: 20 and 21 the first, 27 and 28 the second. The index
  // rises, so every query is another pulse of the stretch 0-100.
  uint64_t index = 0;
  for (const auto& [units, cycles] : cases)
    EXPECT_EQ(walker.Ideal(index++, units), cycles) << units;
}

}  // namespace
}  // namespace nastro::core
