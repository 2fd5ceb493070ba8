// Speed calibration stretch by stretch: each leader's stretch gets the factor its own
// pulses suggest, and a stretch that begins inside a file already verified as recorded is
// read as recorded.
#include "speed_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

#include "format_registry.h"
#include "pulse_store.h"

namespace nastro::test {
namespace {

using core::PulseStore;

// A leader of short pulses, then data of short and long pulses in no order, as a Com 64
// block played at some speed: lengths in host units.
void AppendBlock(std::vector<int32_t>& pulses, int32_t short_pulse, int32_t long_pulse) {
  pulses.insert(pulses.end(), 1000, short_pulse);
  uint32_t noise = 7;
  for (int i = 0; i < 3000; ++i) {
    noise = noise * 1103515245 + 12345;
    pulses.push_back((noise >> 16) % 2 == 0 ? short_pulse : long_pulse);
  }
  pulses.push_back(5000);  // the pause after the block
}

class StretchCalibration : public ::testing::Test {
 protected:
  // Three blocks: played slow (pulses too long), at the right speed, slow again.
  void SetUp() override {
    std::vector<int32_t> pulses;
    for (const auto& [short_pulse, long_pulse] : {std::pair{22, 34}, {18, 27}, {22, 34}}) {
      m_block_starts.push_back(pulses.size());
      AppendBlock(pulses, short_pulse, long_pulse);
    }
    m_block_starts.push_back(pulses.size());
    m_store.Append(pulses, std::nullopt);
    m_store.Finish();
    m_leaders = m_store.LeaderStarts();
    ASSERT_EQ(m_leaders.size(), 3u);
  }

  SpeedMap Calibrate(const std::vector<const FoundFile*>& verified) {
    std::vector<core::StretchHistogram> stretches =
        core::TapeStretches(m_store, m_leaders, verified);
    core::MeasureStretches(m_store, stretches);
    return core::CalibrateSpeed(stretches, m_store.histogram(), KnownFormat("com64"));
  }

  // A file verified as recorded over block `index`, placed at its leader.
  [[nodiscard]] FoundFile VerifiedBlock(std::size_t index) const {
    FoundFile file;
    file.status = FileStatus::Ok;
    file.first_pulse = m_leaders[index];
    file.end_pulse = m_block_starts[index + 1] - 1;
    return file;
  }

  PulseStore m_store;
  std::vector<uint64_t> m_block_starts;
  std::vector<uint64_t> m_leaders;
};

TEST_F(StretchCalibration, EachSlowStretchIsSpedUpAndTheOtherReadAsRecorded) {
  const SpeedMap map = Calibrate({});
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].first_pulse, 0u);
  EXPECT_NEAR(map[0].factor, 22 / 28.0, 0.03);
  EXPECT_EQ(map[1].first_pulse, m_leaders[1]);
  EXPECT_EQ(map[1].factor, 1.0);
  EXPECT_EQ(map[2].first_pulse, m_leaders[2]);
  EXPECT_NEAR(map[2].factor, 22 / 28.0, 0.03);
}

// Another speed could only find claims that lose to a verified file, so its stretch is not
// read again; when that leaves nothing, no second pass runs at all.
TEST_F(StretchCalibration, AStretchBeginningInsideAVerifiedFileIsReadAsRecorded) {
  const FoundFile last = VerifiedBlock(2);
  const SpeedMap map = Calibrate({&last});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_NEAR(map[0].factor, 22 / 28.0, 0.03);
  EXPECT_EQ(map[1].first_pulse, m_leaders[1]);
  EXPECT_EQ(map[1].factor, 1.0);

  const FoundFile first = VerifiedBlock(0);
  EXPECT_TRUE(Calibrate({&first, &last}).empty()) << "nothing left to read at another speed";
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// A stretch of tape as a block played at some speed, in whole host units: a leader of its
// short pulses, then data of short and long pulses (and, where `marker` is given, a marker
// pulse before every 19 others, as the standard format's bytes).
struct PlayedBlock {
  int32_t short_pulse;
  int32_t long_pulse;
  int32_t marker = 0;
};

// What one format's plug-in must hear each block at.
struct HeardCase {
  const char* name;
  std::vector<PlayedBlock> blocks;
  const char* format;
  std::vector<double> factors;  // per block
};

void PrintTo(const HeardCase& c, std::ostream* out) {
  *out << c.name;
}

class HeardAt : public ::testing::TestWithParam<HeardCase> {};

TEST_P(HeardAt, EachBlockAtTheSpeedOfTheFormatItsPulsesFit) {
  const HeardCase& c = GetParam();
  std::vector<int32_t> pulses;
  std::vector<uint64_t> starts;
  uint32_t noise = 11;
  for (const PlayedBlock& block : c.blocks) {
    starts.push_back(pulses.size());
    pulses.insert(pulses.end(), 1000, block.short_pulse);
    for (int i = 0; i < 3000; ++i) {
      noise = noise * 1103515245 + 12345;
      if (block.marker != 0 && i % 20 == 0) {
        pulses.push_back(block.marker);
      } else {
        pulses.push_back((noise >> 16) % 2 == 0 ? block.short_pulse : block.long_pulse);
      }
    }
    pulses.push_back(5000);
  }
  core::PulseStore store;
  store.Append(pulses, std::nullopt);
  store.Finish();
  const std::vector<uint64_t> leaders = store.LeaderStarts();
  ASSERT_EQ(leaders.size(), c.blocks.size());
  std::vector<core::StretchHistogram> stretches = core::TapeStretches(store, leaders, {});
  core::MeasureStretches(store, stretches);
  const SpeedMap map =
      core::CalibrateSpeed(stretches, store.histogram(), *FindFormatByName(c.format));
  ASSERT_FALSE(map.empty());
  for (std::size_t i = 0; i < c.blocks.size(); ++i) {
    const auto stretch = std::prev(std::upper_bound(
        map.begin(), map.end(), starts[i] + 1000,
        [](uint64_t pulse, const SpeedStretch& entry) { return pulse < entry.first_pulse; }));
    EXPECT_NEAR(stretch->factor, c.factors[i], 0.04) << "block " << i;
  }
}

// Com 64 at 1.4x, rounded to whole units (13, 19), fits Poke at 0.74x as well, and better;
// the standard blocks around it (12, 17, markers 22) say the tape runs at 1.4x.
const PlayedBlock k_com64_fast{13, 19};
const PlayedBlock k_standard_fast{12, 17, 22};
// Novaload at about 1.5x (9, 21) fits magnifici as well, so the tape's speed is not known; a
// trailing tone between its blocks fits nothing.
const PlayedBlock k_novaload_fast{9, 21};
const PlayedBlock k_tone_fast{9, 9};

INSTANTIATE_TEST_SUITE_P(
    Tapes, HeardAt,
    ::testing::Values(
        // A stretch that fits nothing, on a tape whose speed is not known, is heard at the
        // speed its neighbours read the plug-in's format at.
        HeardCase{"a_tone_between_blocks_at_their_speed",
                  {k_novaload_fast, k_tone_fast, k_novaload_fast},
                  "novaload",
                  {1.456, 1.456, 1.456}},
        // A plug-in of neither format hears it at the speed the tape agrees with.
        HeardCase{"others_hear_it_at_the_tapes_speed",
                  {k_standard_fast, k_com64_fast, k_standard_fast},
                  "magnifici",
                  {1.405, 1.385, 1.405}},
        HeardCase{"com64_hears_its_own_at_the_tapes_speed",
                  {k_standard_fast, k_com64_fast, k_standard_fast},
                  "com64",
                  {1.405, 1.385, 1.405}},
        HeardCase{
            "com64_alone_at_its_own_speed", {k_com64_fast, k_com64_fast}, "com64", {1.385, 1.385}},
        HeardCase{
            "poke_alone_at_its_own_speed", {k_com64_fast, k_com64_fast}, "poke", {0.74, 0.74}},
        // A chiocciola tape at 0.8x: the loader's blocks at the standard format's speed, the
        // fast part at its own; one factor from the whole tape's two biggest clusters
        // suits neither where the fast part is long.
        HeardCase{"chiocciola_loader_and_fast_part",
                  {{21, 29, 38}, {12, 17}, {12, 17}, {12, 17}},
                  "chiocciola",
                  {0.81, 0.81, 0.81, 0.81}}),
    [](const ::testing::TestParamInfo<HeardCase>& param) { return param.param.name; });

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// An Ocean/Imagine tape played at 1.5x: its pulses fit I Magnifici Sette's coding at
// another speed too, so the tape agrees on no one speed. The trailer tone after each
// chain is a leader of one pulse length, which fits no coding: the plug-in reads the end
// mark in it at the speed of its chain, so no jump in speed may fall there.
TEST(TrailerCalibration, AStretchOfOnePulseLengthGoesAtTheSpeedOfTheFileBeforeIt) {
  std::vector<int32_t> pulses;
  for (int chain = 0; chain < 2; ++chain) {
    pulses.insert(pulses.end(), 2700, 9);
    uint32_t noise = 11;
    for (int i = 0; i < 8000; ++i) {
      noise = noise * 1103515245 + 12345;
      pulses.push_back((noise >> 16) % 2 == 0 ? 9 : 20);
    }
    pulses.insert(pulses.end(), 1000, 9);
    pulses.push_back(9000);
  }
  PulseStore store;
  store.Append(pulses, std::nullopt);
  store.Finish();
  const std::vector<uint64_t> leaders = store.LeaderStarts();
  ASSERT_EQ(leaders.size(), 4u);
  std::vector<core::StretchHistogram> stretches = core::TapeStretches(store, leaders, {});
  core::MeasureStretches(store, stretches);
  const SpeedMap map = core::CalibrateSpeed(stretches, store.histogram(), KnownFormat("ocean"));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_NEAR(map[0].factor, 1.5, 0.1);
}

}  // namespace
}  // namespace nastro::test
