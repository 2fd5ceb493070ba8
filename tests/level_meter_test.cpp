// The level meter of a recording: what it says of the start of a tape's signal.
#include "level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

namespace nastro::core {
namespace {

constexpr int k_rate = 44100;

struct LevelCase {
  const char* name;
  double leader;  // the leader's amplitude, of full scale 1
  double hum;     // a 50 Hz tone's amplitude beside it
  LevelAdvice::Kind expected;
};

void PrintTo(const LevelCase& level, std::ostream* out) {
  *out << level.name;
}

// A second of silence, then a leader of short pulses (about 2.6 kHz, as a pilot's are),
// with hum, clipped at full scale as a card clips.
std::vector<float> Recording(const LevelCase& level) {
  std::vector<float> samples(static_cast<std::size_t>(k_rate), 0.0f);
  for (int i = 0; i < 5 * k_rate; ++i) {
    const double t = static_cast<double>(i) / k_rate;
    const double pulse = (i / 8) % 2 == 0 ? level.leader : -level.leader;
    const double hum = level.hum * std::sin(2 * std::numbers::pi * 50 * t);
    samples.push_back(static_cast<float>(std::clamp(pulse + hum, -1.0, 1.0)));
  }
  return samples;
}

class LevelAdviceTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelAdviceTest, JudgesTheLeaderOnce) {
  LevelMeter meter(k_rate, 1);
  const std::vector<float> samples = Recording(GetParam());
  // Fed as a card delivers it, a block at a time.
  for (std::size_t at = 0; at < samples.size(); at += 1024) {
    meter.Add(std::span(samples).subspan(at, std::min<std::size_t>(1024, samples.size() - at)));
  }
  const std::optional<LevelAdvice> advice = meter.TakeAdvice();
  ASSERT_TRUE(advice);
  EXPECT_EQ(advice->kind, GetParam().expected) << advice->text;
  EXPECT_FALSE(meter.TakeAdvice());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelAdviceTest,
    ::testing::Values(LevelCase{"good", 0.5, 0, LevelAdvice::Kind::Good},
                      LevelCase{"too_quiet", 0.01, 0, LevelAdvice::Kind::TooQuiet},
                      LevelCase{"clipping", 1.2, 0, LevelAdvice::Kind::Clipping},
                      LevelCase{"hum", 0.3, 0.3, LevelAdvice::Kind::Hum},
                      LevelCase{"slight_hum", 0.5, 0.05, LevelAdvice::Kind::Good}),
    [](const auto& level) { return std::string(level.param.name); });

TEST(LevelMeter, CountsSilenceAfterTheSignal) {
  LevelMeter meter(k_rate, 2);
  std::vector<float> loud(2 * k_rate, 0.5f);
  std::vector<float> quiet(2 * 3 * k_rate, 0.0f);
  meter.Add(loud);
  EXPECT_EQ(meter.SilentSeconds(), 0.0);
  meter.Add(quiet);
  EXPECT_NEAR(meter.SilentSeconds(), 3.0, 0.1);
  EXPECT_NEAR(meter.Current().seconds, 4.0, 1e-9);
}

}  // namespace
}  // namespace nastro::core
