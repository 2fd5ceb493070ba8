// Pulse histograms, their clusters, and the speed that makes a tape suit a format.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "format_registry.h"
#include "pulse_histogram.h"
#include "pulse_units.h"
#include "speed_analysis.h"
#include "tape_encoder.h"

namespace nastro {
namespace {

std::vector<encode::Program> TwoPrograms() {
  std::vector<encode::Program> programs(2);
  programs[0].name = encode::Program::MakeName("FIRST");
  programs[1].name = encode::Program::MakeName("SECOND");
  programs[1].load_address = 0xC000;
  for (int i = 0; i < 600; ++i) programs[0].data.push_back(static_cast<uint8_t>(i * 37 + 11));
  for (int i = 0; i < 200; ++i) programs[1].data.push_back(static_cast<uint8_t>(i ^ 0x5A));
  return programs;
}

// The tape played at `scale` times its recorded pulse length, as a host would read it.
std::vector<int32_t> ScaledTape(const std::vector<uint32_t>& cycles, double scale) {
  std::vector<int32_t> units;
  units.reserve(cycles.size());
  for (const uint32_t length : cycles) {
    units.push_back(CyclesToHostUnits(
        static_cast<uint64_t>(std::llround(static_cast<double>(length) * scale)), k_clock_pal));
  }
  return units;
}

PulseHistogram HistogramOf(const std::vector<int32_t>& pulses) {
  PulseHistogram histogram;
  histogram.Add(pulses);
  return histogram;
}

// Samples a pulse class spread the way a worn tape spreads it.
void AddSpread(std::vector<int32_t>& pulses, std::mt19937& random, double centre, double sd,
               int count) {
  std::normal_distribution<double> length(centre, sd);
  for (int i = 0; i < count; ++i)
    pulses.push_back(static_cast<int32_t>(std::lround(length(random))));
}

TEST(PulseHistogram, BinsLengthsAndCountsLongPulsesAsOverflow) {
  PulseHistogram histogram;
  histogram.Add(std::vector<int32_t>{0, 5, 5, 127, 128, 100000, -3});
  EXPECT_EQ(histogram.count(5), 2u);
  EXPECT_EQ(histogram.count(127), 1u);
  EXPECT_EQ(histogram.count(0), 2u);  // a negative length is no pulse at all
  EXPECT_EQ(histogram.count(128), 0u);
  EXPECT_EQ(histogram.count(-1), 0u);
  EXPECT_EQ(histogram.overflow(), 2u);
  EXPECT_EQ(histogram.total(), 7u);
  EXPECT_DOUBLE_EQ(histogram.total_units(), 5 + 5 + 127 + 128 + 100000);
}

TEST(PulseHistogram, BuildStopsAtTheEndOfTheTapeOrAtALimit) {
  std::vector<int32_t> pulses(10000, 441);  // 10 ms each: 100 s of tape
  {
    MemoryPulseSource source(pulses);
    EXPECT_EQ(BuildHistogram(source).total(), 10000u);
  }
  {
    MemoryPulseSource source(pulses);
    EXPECT_EQ(BuildHistogram(source, {.max_pulses = 4097}).total(), 4097u);
  }
  {
    MemoryPulseSource source(pulses);
    EXPECT_EQ(BuildHistogram(source, {.max_seconds = 2.5}).total(), 250u);
  }
}

TEST(PulseClusters, FindsThreeSpreadClassesAndIgnoresStrays) {
  std::mt19937 random(7);
  std::vector<int32_t> pulses;
  AddSpread(pulses, random, 17.2, 0.9, 40000);   // S, pilot included
  AddSpread(pulses, random, 23.6, 1.2, 9000);    // M
  AddSpread(pulses, random, 30.8, 1.5, 900);     // L: one per byte
  pulses.insert(pulses.end(), {60, 61, 75, 3});  // dropouts and clicks
  const std::vector<PulseCluster> clusters = HistogramOf(pulses).FindClusters();
  ASSERT_EQ(clusters.size(), 3u);
  const double expected[] = {17.2, 23.6, 30.8};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(clusters[i].centre, expected[i], 0.25) << i;
    EXPECT_LE(clusters[i].low, clusters[i].peak);
    EXPECT_LE(clusters[i].peak, clusters[i].high);
  }
  EXPECT_LT(clusters[0].high, clusters[1].low);
  const auto main = HistogramOf(pulses).MainClusters();
  ASSERT_TRUE(main);
  EXPECT_NEAR((*main)[0].centre, 17.2, 0.25);
  EXPECT_NEAR((*main)[1].centre, 23.6, 0.25);  // M outnumbers L
}

TEST(PulseClusters, AdjacentLengthsAtHalfSpeedStaySeparate) {
  // A poke tape at half length: 4.8 and 7.0 units, one empty length apart.
  std::vector<int32_t> pulses(3000, 5);
  pulses.insert(pulses.end(), 1000, 7);
  const auto main = HistogramOf(pulses).MainClusters();
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)[0].peak, 5);
  EXPECT_EQ((*main)[1].peak, 7);
}

// Noise has no pulse classes, so no speed suits it and none must be suggested.
TEST(SpeedAnalysis, NoiseAndSingleClassTapesSuggestNothing) {
  std::mt19937 random(11);
  struct Case {
    std::string name;
    std::vector<int32_t> pulses;
  };
  std::vector<Case> cases;
  for (const int count : {300, 3000, 300000}) {
    std::uniform_int_distribution<int32_t> length(1, 200);
    Case uniform{"uniform " + std::to_string(count), {}};
    for (int i = 0; i < count; ++i) uniform.pulses.push_back(length(random));
    cases.push_back(std::move(uniform));
  }
  {
    // Hiss: zero crossings close together, with a long tail.
    std::exponential_distribution<double> length(1.0 / 12);
    Case hiss{"hiss", {}};
    for (int i = 0; i < 100000; ++i)
      hiss.pulses.push_back(1 + static_cast<int32_t>(length(random)));
    cases.push_back(std::move(hiss));
  }
  cases.push_back({"pilot only", std::vector<int32_t>(20000, 18)});
  cases.push_back({"silence", {}});
  for (const Case& c : cases) {
    const PulseHistogram histogram = HistogramOf(c.pulses);
    EXPECT_FALSE(SuggestSpeed(histogram, 22)) << c.name;
    EXPECT_FALSE(ClustersStraddle(histogram, 22)) << c.name;
  }
}

// Every format, played from half to one and a half times its recorded pulse length: the
// suggested factor must bring every short pulse below the threshold and every long one
// above it, which is what the plug-in needs to decode.
TEST(SpeedAnalysis, SuggestedSpeedPutsEachFormatsClassesAroundItsThreshold) {
  const std::vector<encode::Program> programs = TwoPrograms();
  int formats_encoded = 0;
  for (const FormatInfo& format : k_formats) {
    std::vector<uint32_t> cycles;
    try {
      cycles = encode::EncodeTape(format.name, programs);
    } catch (const encode::EncodeError&) {
      continue;  // no encoder for this format in this build
    }
    ++formats_encoded;
    const auto nominal = SuggestSpeed(HistogramOf(ScaledTape(cycles, 1.0)), format.speed_threshold);
    ASSERT_TRUE(nominal) << format.name;
    EXPECT_TRUE(ClustersStraddle(HistogramOf(ScaledTape(cycles, 1.0)), format.speed_threshold))
        << format.name << " as recorded";

    for (const double scale : {0.5, 0.7, 1.0, 1.3, 1.5}) {
      SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(scale));
      const std::vector<int32_t> tape = ScaledTape(cycles, scale);
      const auto factor = SuggestSpeed(HistogramOf(tape), format.speed_threshold);
      ASSERT_TRUE(factor);
      EXPECT_NEAR(*factor * scale, *nominal, 0.05 * *nominal);

      std::vector<int32_t> corrected;
      corrected.reserve(tape.size());
      for (const int32_t pulse : tape) {
        corrected.push_back(static_cast<int32_t>(std::lround(pulse * *factor)));
      }
      const auto main = HistogramOf(corrected).MainClusters();
      ASSERT_TRUE(main);
      EXPECT_LT((*main)[0].high, format.speed_threshold);
      EXPECT_GT((*main)[1].low, format.speed_threshold);
      EXPECT_TRUE(ClustersStraddle(HistogramOf(corrected), format.speed_threshold));
    }
    // Far off speed the tape's classes fall on one side.
    EXPECT_FALSE(ClustersStraddle(HistogramOf(ScaledTape(cycles, 0.5)), format.speed_threshold))
        << format.name;
  }
  EXPECT_GE(formats_encoded, 1);
}

}  // namespace
}  // namespace nastro
