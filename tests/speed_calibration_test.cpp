// Speed calibration stretch by stretch: each leader's stretch gets the factor its own
// pulses suggest, and a stretch that begins inside a file already verified as recorded is
// read as recorded.
#include "speed_calibration.h"

#include <gtest/gtest.h>

#include <cstdint>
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
