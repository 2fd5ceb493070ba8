// Which claims are files: layouts of claims as the passes report them, judged by the
// resolver alone, and the layouts that went wrong on real tapes, made and read whole.
#include "claim_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "extractor.h"
#include "format_registry.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "pulse_train.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// A claim as a pass reports it, spans in seconds; a pulse is a millisecond of tape.
struct ClaimSpec {
  const char* format;
  FileStatus status;
  double from;   // where its first block begins, as the leaders placed it
  double found;  // where the plug-in reported it found
  double to;     // where its last byte was read
  std::size_t bytes = 100;
  uint16_t announced = 100;
  double speed = 1.0;  // other than 1: read by the calibrated pass
};

FoundFile Claim(const ClaimSpec& spec) {
  FoundFile file;
  file.format = spec.format;
  file.status = spec.status;
  file.position_seconds = spec.from;
  file.found_seconds = spec.found;
  file.end_seconds = spec.to;
  file.first_pulse = static_cast<uint64_t>(spec.from * 1000);
  file.found_pulse = static_cast<uint64_t>(spec.found * 1000);
  file.end_pulse = static_cast<uint64_t>(spec.to * 1000);
  file.start = 0x0801;
  file.end = static_cast<uint16_t>(0x0801 + spec.announced);
  file.data.assign(spec.bytes, 0);
  file.speed = spec.speed;
  file.calibrated = spec.speed != 1.0;
  return file;
}

// What the speed calibration read a stretch as: from where, which format's pulses, at what speed.
struct HeardSpec {
  double from;
  const char* format;
  double factor;
};

std::vector<core::StretchReading> Heard(const std::vector<HeardSpec>& specs) {
  std::vector<core::StretchReading> heard;
  heard.reserve(specs.size());
  for (const HeardSpec& spec : specs) {
    heard.push_back(
        {static_cast<uint64_t>(spec.from * 1000), FindFormatByName(spec.format), spec.factor});
  }
  return heard;
}

struct Layout {
  const char* name;
  std::vector<ClaimSpec> claims;
  std::vector<const char*> kept;  // formats, in tape order
  std::vector<double> kept_from;  // where each kept file begins
  std::size_t rejected;
  std::vector<uint64_t> leaders = {};  // in pulses
  std::vector<HeardSpec> heard = {};
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, KeepEveryFileAndOnlyFiles) {
  const Layout& layout = GetParam();
  std::vector<FoundFile> files;
  for (const ClaimSpec& spec : layout.claims) files.push_back(Claim(spec));
  const std::vector<core::StretchReading> heard = Heard(layout.heard);
  const std::vector<core::Misdetection> rejected =
      core::ResolveClaims(files, layout.leaders, heard);
  std::vector<std::string> kept;
  std::vector<double> kept_from;
  for (const FoundFile& file : files) {
    kept.push_back(file.format);
    kept_from.push_back(file.position_seconds);
  }
  EXPECT_EQ(kept, std::vector<std::string>(layout.kept.begin(), layout.kept.end()));
  if (!layout.kept_from.empty()) {
    EXPECT_EQ(kept_from, layout.kept_from);
  }
  EXPECT_EQ(rejected.size(), layout.rejected);
  for (const core::Misdetection& misdetection : rejected) {
    EXPECT_FALSE(misdetection.reason.empty()) << misdetection.file.format;
  }
}

using enum FileStatus;

INSTANTIATE_TEST_SUITE_P(
    Claims, Layouts,
    ::testing::Values(
        // The commonest layout on real tapes. Counting back over leaders from where the
        // Com 64 file was found reached into the standard file, whose trailer ran into the
        // Com 64 pilot; the file begins where the standard file ends.
        Layout{"damaged_file_after_a_clean_standard_file",
               {{"standard", Ok, 0, 22.8, 22.8}, {"com64", ChecksumError, 14.8, 28, 34.5}},
               {"standard", "com64"},
               {0, 22.8},
               0},
        Layout{"file_cut_short_after_a_clean_standard_file",
               {{"standard", Ok, 0, 22.8, 22.8}, {"magnifici", Truncated, 14.8, 23.1, 30, 60}},
               {"standard", "magnifici"},
               {0, 22.8},
               0},
        Layout{"clean_file_after_a_clean_standard_file",
               {{"standard", Ok, 0, 22.8, 22.8}, {"com64", Ok, 14.8, 28, 34.5}},
               {"standard", "com64"},
               {0, 22.8},
               0},
        Layout{"claim_begun_inside_a_verified_file",
               {{"com64", Ok, 10, 12, 20}, {"poke", Unverified, 13, 13.2, 15}},
               {"com64"},
               {},
               1},
        // Com 64 through a lossy codec: the file fails its checksum, and the poke plug-in
        // found a sync in its data.
        Layout{"claim_begun_inside_a_damaged_file",
               {{"com64", ChecksumError, 10, 12, 20}, {"poke", Unverified, 14, 14.1, 16}},
               {"com64"},
               {},
               1},
        Layout{"claim_begun_inside_a_file_cut_short_is_kept",
               {{"com64", Truncated, 0, 2, 30, 100, 300}, {"poke", Unverified, 10, 10.5, 12}},
               {"com64", "poke"},
               {},
               0},
        Layout{"verified_file_begun_inside_an_unverified_claim_is_kept",
               {{"poke", Unverified, 0, 1, 10}, {"com64", Ok, 5, 6, 9}},
               {"poke", "com64"},
               {},
               0},
        Layout{"two_formats_on_one_stretch_keep_the_better_reading",
               {{"standard", Ok, 0, 9.9, 10}, {"com64", ChecksumError, 0.5, 2, 10.2}},
               {"standard"},
               {},
               1},
        // Poke pulses at 1.833 times their length are Com 64 pulses, and both formats sync
        // on the same pilot and countdown: a Com 64 header from one poke file, its data
        // from the next.
        Layout{"calibrated_claim_across_files_read_whole_as_recorded",
               {{"poke", Unverified, 0, 0.5, 1.9},
                {"poke", Unverified, 1.9, 2.0, 7.5},
                {"poke", Unverified, 7.5, 7.6, 19},
                {"com64", Truncated, 0, 2.0, 19.3, 7596, 56065, 1.833}},
               {"poke", "poke", "poke"},
               {},
               1},
        Layout{"calibrated_claim_of_the_same_format_beside_its_recorded_reading",
               {{"poke", Unverified, 0, 0.5, 5}, {"poke", Unverified, 4, 4.5, 8, 100, 100, 0.6}},
               {"poke"},
               {},
               1},
        Layout{"calibrated_file_where_nothing_was_read_as_recorded",
               {{"standard", Ok, 0, 4.9, 4.9}, {"com64", Ok, 3, 6, 10, 100, 100, 1.4}},
               {"standard", "com64"},
               {0, 4.9},
               0},
        // Under one format alone nothing else was read: the claim's data ran through the
        // next file's leader to the end of the tape.
        Layout{"calibrated_claim_run_through_another_leader",
               {{"com64", Truncated, 1, 2, 19.3, 7596, 56065, 1.833}},
               {},
               {},
               1,
               {1000, 7500}},
        Layout{"file_cut_short_by_the_end_of_the_tape",
               {{"com64", Truncated, 1, 2, 19.3, 7596, 9000}},
               {"com64"},
               {},
               0,
               {1000, 7500}},
        Layout{"checksummed_header_announcing_no_bytes",
               {{"com64", Unverified, 1, 2, 2.1, 0, 0}, {"com64", Ok, 3, 4, 8}},
               {"com64"},
               {},
               1},
        Layout{"unverified_header_announcing_far_more_than_the_tape_held",
               {{"poke", Truncated, 30, 30.1, 31, 200, 0xBE07},
                {"magnifici", ChecksumError, 40, 40.1, 45, 80, 80}},
               {"magnifici"},
               {},
               1},
        // Com 64 and magnifici played at 1.5x: Com 64's pulses lie on Poke's lengths, and
        // the poke plug-in read one file as recorded over both formats' files and into the
        // poke ones. The calibration read those stretches as Com 64 and magnifici.
        Layout{"poke_read_as_recorded_over_com64_played_fast",
               {{"poke", Unverified, 0, 0.5, 23.2, 10503, 10503},
                {"com64", Ok, 0, 1, 2.4, 100, 100, 1.48},
                {"com64", Ok, 2.6, 3, 5, 100, 100, 1.48},
                {"magnifici", Ok, 7.9, 8.1, 8.7, 100, 100, 1.48},
                {"poke", Unverified, 11, 11.2, 12, 100, 100, 1.58}},
               {"com64", "com64", "magnifici", "poke"},
               {},
               1,
               {},
               {{0, "com64", 1.48}, {7.9, "magnifici", 1.48}, {11, "poke", 1.58}}},
        // A poke file read as recorded where the calibration read the stretch as poke is a
        // file read whole as recorded: a calibrated claim on it goes.
        Layout{
            "poke_read_as_recorded_where_the_tape_is_poke",
            {{"poke", Unverified, 0, 0.5, 10}, {"com64", Truncated, 0, 2.0, 10.5, 100, 200, 1.83}},
            {"poke"},
            {},
            1,
            {},
            {{0, "poke", 1.0}}},
        // Where nothing tells which coding the stretch is, verified bytes still stand.
        Layout{"verified_file_under_another_formats_unverified_claim_read_as_recorded",
               {{"poke", Unverified, 0, 0.5, 23.2}, {"com64", Ok, 0, 1, 2.4, 100, 100, 1.48}},
               {"poke", "com64"},
               {},
               0}),
    [](const ::testing::TestParamInfo<Layout>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(ClaimResolver, SaysWhyAClaimIsNotAFile) {
  std::vector<FoundFile> files = {Claim({"com64", Ok, 10, 12, 20}),
                                  Claim({"poke", Unverified, 13, 13.2, 15})};
  const std::vector<core::Misdetection> rejected = core::ResolveClaims(files);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].reason, "begins inside the com64 file \"\" at 0:10.0");
}

TEST(MergeSpeedPasses, KeepEachFileOnceAndTheBetterCopy) {
  std::vector<FoundFile> recorded = {Claim({"com64", ChecksumError, 10, 11, 20})};
  std::vector<FoundFile> calibrated = {Claim({"com64", Ok, 10.1, 11, 20.1}),
                                       Claim({"com64", Ok, 30, 31, 40})};
  const std::vector<FoundFile> merged =
      core::MergeSpeedPasses({std::move(recorded), std::move(calibrated)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].status, FileStatus::Ok);
  EXPECT_TRUE(merged[0].calibrated);
}

// Read as recorded, a worn standard tape gave two headerless pieces of a file that the
// calibrated pass read whole: both are that file, not files of their own.
TEST(MergeSpeedPasses, AFileReadWholeAtOneSpeedTakesThePlaceOfEveryPieceReadAtTheOther) {
  std::vector<FoundFile> recorded = {Claim({"standard", NoHeader, 12, 13, 14, 81, 81}),
                                     Claim({"standard", NoHeader, 15, 16, 18, 107, 107}),
                                     Claim({"standard", Ok, 25, 39, 40, 200, 200})};
  std::vector<FoundFile> calibrated = {Claim({"standard", Ok, 0.1, 19, 20, 200, 200})};
  const std::vector<FoundFile> merged =
      core::MergeSpeedPasses({std::move(recorded), std::move(calibrated)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].status, FileStatus::Ok);
  EXPECT_EQ(merged[0].position_seconds, 0.1);
  EXPECT_EQ(merged[1].position_seconds, 25);
}

TEST(MergeSpeedPasses, ACalibratedReadingNeverReplacesAFileReadWholeAsRecorded) {
  std::vector<FoundFile> recorded = {Claim({"poke", Unverified, 10, 11, 20})};
  std::vector<FoundFile> calibrated = {Claim({"poke", Ok, 10.1, 11, 20.1, 100, 100, 1.3})};
  const std::vector<FoundFile> merged =
      core::MergeSpeedPasses({std::move(recorded), std::move(calibrated)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].calibrated);
}

// The poke plug-in's pass as recorded over Com 64 at 1.5x read one file across the tape's
// first 23 seconds; its calibrated pass read the three poke files there are.
TEST(MergeSpeedPasses, AFileMisheardAsRecordedYieldsToTheFilesReadAtTheStretchesSpeed) {
  const std::vector<core::StretchReading> heard = Heard({{0, "com64", 1.48}, {11, "poke", 1.58}});
  const auto passes = [] {
    return std::vector<std::vector<FoundFile>>{
        {Claim({"poke", Unverified, 0, 0.5, 23.2, 10503, 10503})},
        {Claim({"poke", Unverified, 11, 11.2, 12, 100, 100, 1.58}),
         Claim({"poke", Unverified, 12.5, 12.7, 14, 100, 100, 1.58})}};
  };
  EXPECT_EQ(core::MergeSpeedPasses(passes(), heard).size(), 2u);
  // Read as poke there, the stretch holds the file read as recorded.
  EXPECT_EQ(core::MergeSpeedPasses(passes(), Heard({{0, "poke", 1.0}})).size(), 1u);
}

// Verified bytes were on the tape, whatever the calibration read the stretch as: a file that
// passed its checksum as recorded stays beside a calibrated reading run across it.
TEST(MergeSpeedPasses, AFileVerifiedAsRecordedStandsWhateverTheStretchWasReadAs) {
  std::vector<FoundFile> recorded = {Claim({"com64", Ok, 0, 1, 9.5}),
                                     Claim({"com64", Ok, 9.9, 11, 19.4})};
  std::vector<FoundFile> calibrated = {Claim({"com64", Ok, 1.8, 11, 19.4, 100, 100, 0.55})};
  const std::vector<FoundFile> merged = core::MergeSpeedPasses(
      {std::move(recorded), std::move(calibrated)}, Heard({{0, "poke", 0.55}}));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FALSE(merged[0].calibrated);
  EXPECT_FALSE(merged[1].calibrated);
}

// The same layouts made into tapes and read as `nastro extract` reads them with no flags.
class TapeLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nastro-claims-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  [[nodiscard]] core::TapeResult Extract(std::span<const uint32_t> cycles) const {
    const fs::path tape = m_dir / "layout.tap";
    encode::WriteTap(tape, cycles);
    const fs::path root = PluginPath("tl_birch").parent_path().parent_path();
    core::PluginLanes lanes(root, core::ChoosePlugins(root, {}), 1);
    core::ExtractOptions options;
    options.speed.automatic = true;
    core::Extractor extractor(lanes, options);
    return extractor.ExtractOne(core::TapeInput::File(tape, "layout.tap"), core::Cancellation{});
  }

  fs::path m_dir;
};

encode::Program Program(std::size_t size, uint8_t seed, const char* name) {
  encode::Program program;
  program.data.resize(size);
  for (std::size_t i = 0; i < size; ++i) {
    program.data[i] = static_cast<uint8_t>((i * 37 + seed * 101) ^ (i >> 3));
  }
  program.name = encode::Program::MakeName(name);
  return program;
}

// A clean standard file, then one of `format` damaged as `damage` says.
std::vector<uint32_t> StandardThen(const char* format, const encode::Program& second,
                                   const std::function<void(std::vector<uint32_t>&)>& damage) {
  const encode::Program first = Program(300, 1, "FIRST");
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", {&first, 1});
  std::vector<uint32_t> tail = encode::EncodeTape(format, {&second, 1});
  damage(tail);
  cycles.insert(cycles.end(), tail.begin(), tail.end());
  return cycles;
}

// One bit of the data block turned: a 0's pulse made a 1's, two thirds of the way in.
void TurnOneBit(const char* format, std::vector<uint32_t>& cycles) {
  const FormatInfo* info = FindFormatByName(format);
  ASSERT_NE(info, nullptr);
  const encode::BitCoding bits = info->bits;
  auto pulse = cycles.begin() + static_cast<std::ptrdiff_t>(cycles.size() * 2 / 3);
  pulse = std::find(pulse, cycles.end(), bits.zero_cycles);
  ASSERT_NE(pulse, cycles.end());
  *pulse = bits.one_cycles;
}

struct Found {
  std::string format;
  FileStatus status;
};

std::vector<Found> FilesOf(const core::TapeResult& result) {
  std::vector<Found> found;
  for (const FoundFile& file : result.files) found.push_back({file.format, file.status});
  return found;
}

bool operator==(const Found& a, const Found& b) {
  return a.format == b.format && a.status == b.status;
}

void PrintTo(const Found& found, std::ostream* out) {
  *out << found.format << " " << StatusText(found.status);
}

TEST_F(TapeLayouts, ADamagedFileAfterACleanStandardFileIsADamagedFile) {
  for (const char* format : {"com64", "magnifici"}) {
    SCOPED_TRACE(format);
    const encode::Program second = Program(2000, 2, "SECOND");
    const core::TapeResult turned = Extract(StandardThen(
        format, second, [&](std::vector<uint32_t>& cycles) { TurnOneBit(format, cycles); }));
    EXPECT_EQ(FilesOf(turned),
              (std::vector<Found>{{"standard", FileStatus::Ok}, {format, ChecksumError}}));
    const core::TapeResult cut =
        Extract(StandardThen(format, second, [](std::vector<uint32_t>& cycles) {
          cycles.resize(cycles.size() * 7 / 10);
        }));
    EXPECT_EQ(FilesOf(cut), (std::vector<Found>{{"standard", Ok}, {format, Truncated}}));
    ASSERT_EQ(cut.files.size(), 2u);
    // The second file begins after the first one's last block.
    EXPECT_GE(cut.files[1].position_seconds, cut.files[0].end_seconds);
  }
}

TEST_F(TapeLayouts, AComHeaderAnnouncingNoBytesIsNoFile) {
  std::vector<encode::Program> programs = {Program(500, 3, "BEFORE"), Program(0, 4, "EMPTY"),
                                           Program(700, 5, "AFTER")};
  const core::TapeResult result = Extract(encode::EncodeTape("com64", programs));
  EXPECT_EQ(FilesOf(result), (std::vector<Found>{{"com64", Ok}, {"com64", Ok}}));
  EXPECT_FALSE(result.misdetections.empty());
}

// Under one format alone no file read as recorded stands against the calibrated pass.
TEST_F(TapeLayouts, ComAloneReadsNoFileFromTheExamplesPokeFiles) {
  const fs::path example = fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap";
  const fs::path root = PluginPath("tl_birch").parent_path().parent_path();
  const std::vector<std::string> com64_alone = {"com64"};
  core::PluginLanes lanes(root, core::ChoosePlugins(root, com64_alone), 1);
  core::ExtractOptions options;
  options.speed.automatic = true;
  core::Extractor extractor(lanes, options);
  const core::TapeResult result =
      extractor.ExtractOne(core::TapeInput::File(example, "example.tap"), core::Cancellation{});
  EXPECT_EQ(FilesOf(result), (std::vector<Found>{{"com64", Ok}, {"com64", Ok}, {"com64", Ok}}));
}

}  // namespace
}  // namespace nastro::test
