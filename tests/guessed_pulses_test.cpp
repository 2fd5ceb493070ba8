// Pulses the audio reader guessed from below the hiss: the pulse store keeps them, and a
// file whose checksum held over a stretch of them is not taken as verified.
#include "guessed_pulses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cancellation.h"
#include "extractor.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "plugin_lanes.h"
#include "pulse_store.h"
#include "tape_channel.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

TEST(GuessedPulses, TheStoreFindsTheLongestStretchWithinASpan) {
  core::PulseStore store;
  // Runs [10, 14), [16, 17), [19, 21) and, far off, [100, 130).
  for (const std::vector<uint64_t>& noted :
       {std::vector<uint64_t>{10, 11, 12}, {13, 16, 19}, {20, 100}}) {
    store.NoteGuessedPulses(noted);
  }
  std::vector<uint64_t> far;
  for (uint64_t pulse = 101; pulse < 130; ++pulse) far.push_back(pulse);
  store.NoteGuessedPulses(far);
  struct Case {
    uint64_t first, end, gap, longest;
  };
  for (const Case& test : std::vector<Case>{
           {0, 1000, 0, 30},  // the far run alone
           {0, 50, 0, 4},     // [10, 14)
           {0, 50, 1, 4},     // gaps of 2 and 2 are not bridged by 1
           {0, 50, 2, 11},    // [10, 21)
           {12, 20, 2, 8},    // clipped to the span: [12, 20)
           {21, 100, 5, 0},   // nothing guessed in between
           {110, 115, 0, 5},  // inside a run
       }) {
    EXPECT_EQ(store.LongestGuessedStretch(test.first, test.end, test.gap), test.longest)
        << test.first << "-" << test.end << " gap " << test.gap;
  }
}

// Levels of the bench's worn cassette: a dull head, hiss, wow and flutter, a speed error,
// inversion and a 10 ms dropout in the middle of each program's data.
struct Worn {
  double low_pass_hz, snr_db, wow, speed, dropout_db;
  bool invert;
  uint32_t seed;
};

class ComTape : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nastro-guessed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  [[nodiscard]] channel::Degradation WornLevel(const Worn& worn) const {
    channel::Degradation degradation;
    degradation.low_pass_hz = worn.low_pass_hz;
    degradation.head_filter = channel::HeadFilter::Butterworth2;
    degradation.high_pass_hz = 100;
    degradation.snr_db = worn.snr_db;
    degradation.lead_in_seconds = 2;
    degradation.wow_percent = worn.wow;
    degradation.flutter_percent = worn.wow / 2;
    degradation.speed = worn.speed;
    degradation.invert = worn.invert;
    degradation.seed = worn.seed;
    for (std::size_t program = 0; program < m_programs.size(); ++program) {
      channel::Dropout dropout;
      dropout.at_seconds =
          channel::DataByteSeconds("com64", m_programs, program, k_size / 2) / worn.speed;
      dropout.length_ms = 10;
      dropout.depth_db = worn.dropout_db;
      degradation.dropouts.push_back(dropout);
    }
    return degradation;
  }

  // The files `nastro extract` would report with no flags.
  std::vector<FoundFile> Extract(const channel::Degradation& degradation) {
    const fs::path wav = m_dir / "worn.wav";
    channel::WriteDegradedTape(wav, encode::EncodeTape("com64", m_programs), degradation, m_dir);

    const fs::path root = PluginPath("tl_birch").parent_path().parent_path();
    core::PluginLanes lanes(root, core::ChoosePlugins(root, {}), 1);
    core::ExtractOptions options;
    options.speed.automatic = true;
    options.jobs = 1;
    core::Extractor extractor(lanes, options);
    const core::Cancellation never;
    core::TapeResult result = extractor.ExtractOne(core::TapeInput::File(wav, wav.string()), never);
    EXPECT_FALSE(result.error) << *result.error;
    return std::move(result.files);
  }

  [[nodiscard]] bool Exact(const FoundFile& file) const {
    for (const encode::Program& program : m_programs) {
      if (file.start == program.load_address && file.data == program.data) return true;
    }
    return false;
  }

  static constexpr std::size_t k_size = 1500;
  std::vector<encode::Program> m_programs = channel::TestPrograms(2, k_size, 12);
  fs::path m_dir;
};

// The worn cassette's level 4 (head, wow, speed, inversion) with a 30 dB dropout under 20
// dB hiss: the cycles sink below the hiss for 10 ms, the crossings the reader finds there
// keep the pulse count, and the wrong bits they give cancel in the 8-bit checksum. The
// file must not say ok.
TEST_F(ComTape, AFileWhoseChecksumHeldOverGuessedPulsesIsUnverified) {
  const std::vector<FoundFile> files = Extract(WornLevel({1750, 20, 3, 1.08, 30, true, 2}));
  bool unverified_wrong = false;
  for (const FoundFile& file : files) {
    if (file.status == FileStatus::Ok) {
      EXPECT_TRUE(Exact(file)) << "ok with wrong bytes";
    }
    unverified_wrong = unverified_wrong || (file.format == "com64" &&
                                            file.status == FileStatus::Unverified && !Exact(file));
  }
  // The recording still holds the case: if the channel model changes so that it does not,
  // this test needs another recording that does.
  EXPECT_TRUE(unverified_wrong);
}

// Recordings whose files the bench finds verified and byte-exact stay verified: cycles in
// a dropout that still clear the hiss, short cycles that a dull head left weak with no
// hiss at all, and heavy hiss whose lone dips below its own level move no more than two
// neighbouring pulses.
TEST_F(ComTape, PulsesTheHissDidNotPlaceAreNotGuesses) {
  channel::Degradation dull_head;
  dull_head.low_pass_hz = 1000;
  dull_head.high_pass_hz = 100;
  channel::Degradation heavy_hiss;
  heavy_hiss.lead_in_seconds = 2;
  heavy_hiss.snr_db = 7;
  heavy_hiss.seed = 7;
  const std::vector<std::pair<const char*, channel::Degradation>> cases = {
      {"worn cassette, level 2", WornLevel({2500, 25, 1.5, 1.04, 15, true, 12})},
      {"dull head", dull_head},
      {"7 dB hiss", heavy_hiss},
  };
  for (const auto& [what, degradation] : cases) {
    std::size_t verified = 0;
    for (const FoundFile& file : Extract(degradation)) {
      if (file.status == FileStatus::Ok && Exact(file)) ++verified;
    }
    EXPECT_EQ(verified, m_programs.size()) << what;
  }
}

}  // namespace
}  // namespace nastro::test
