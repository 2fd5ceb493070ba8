// The extraction core, driven as the command, a batch run or the web page drive it: real
// plug-ins from the build tree, tapes from files and from memory.
#include "extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "example_tape.h"
#include "format_registry.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "pulse_train.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

fs::path PluginRoot() {
  return PluginPath("tl_birch").parent_path().parent_path();
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nastro-core-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static core::TapeResult Extract(const core::TapeInput& input,
                                  std::vector<std::string> formats = {},
                                  core::ExtractOptions options = {}) {
    core::PluginLanes lanes(PluginRoot(), core::ChoosePlugins(PluginRoot(), formats), 1);
    core::Extractor extractor(lanes, options);
    const core::Cancellation cancel;
    return extractor.ExtractOne(input, cancel);
  }

  fs::path m_dir;
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path k_example = fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap";

// Every format's three files, each plug-in's interleaved with the others' in the order
// they lie on the tape. A pass that finds nothing after its first search (callbacks
// wired only once), or a missing sort across plug-ins, breaks this.
TEST_F(Extraction, TheExampleTapeGivesEveryFileInTapeOrder) {
  const core::TapeResult result = Extract(core::TapeInput::File(k_example, "example.tap"));
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.files.size(), example::ExampleFileCount());
  std::vector<std::string> order;
  for (const FoundFile& file : result.files) order.push_back(file.format);
  const std::vector<std::string> expected = {
      "com64",      "com64",    "com64",      "magnifici", "magnifici",  "magnifici",
      "poke",       "poke",     "poke",       "standard",  "chiocciola", "standard",
      "chiocciola", "standard", "chiocciola", "standard",  "standard",   "standard"};
  EXPECT_EQ(order, expected);
  for (std::size_t i = 1; i < result.files.size(); ++i) {
    EXPECT_LE(result.files[i - 1].position_seconds, result.files[i].position_seconds) << i;
  }
}

// Where the plug-ins cannot have private copies, tl_alder's sibling is the module the host
// runs as "standard", and writes its own callbacks into that module's record.
TEST_F(Extraction, OneSharedLaneStillGivesEveryFile) {
  core::PluginLanes lanes(PluginRoot(), core::ChoosePlugins(PluginRoot(), {}), 4,
                          core::LaneIsolation::Shared);
  EXPECT_FALSE(lanes.isolated());
  core::Extractor extractor(lanes, {});
  const core::Cancellation cancel;
  const core::TapeResult result =
      extractor.ExtractOne(core::TapeInput::File(k_example, "example.tap"), cancel);
  ASSERT_EQ(result.files.size(), example::ExampleFileCount());
  const auto standard =
      std::count_if(result.files.begin(), result.files.end(),
                    [](const FoundFile& file) { return file.format == "standard"; });
  EXPECT_EQ(standard, 6);
}

TEST_F(Extraction, ATapeInMemoryGivesWhatTheFileGives) {
  const core::TapeResult from_file = Extract(core::TapeInput::File(k_example, "example.tap"));
  const core::TapeResult from_memory =
      Extract(core::TapeInput::Memory(ReadBytes(k_example), "upload.tap"));
  ASSERT_EQ(from_memory.files.size(), from_file.files.size());
  for (std::size_t i = 0; i < from_file.files.size(); ++i) {
    EXPECT_EQ(from_memory.files[i].data, from_file.files[i].data) << i;
    EXPECT_DOUBLE_EQ(from_memory.files[i].position_seconds, from_file.files[i].position_seconds);
  }
}

TEST_F(Extraction, AnUnreadableTapeInMemoryIsNamedByItsLabel) {
  const core::TapeResult result = Extract(
      core::TapeInput::Memory({'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'p', 'e'}, "my upload.wav"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->rfind("my upload.wav: ", 0), 0u) << *result.error;
  EXPECT_EQ(result.error->find("/proc/"), std::string::npos) << *result.error;
}

// A file's position is where its first block begins on the tape: the second file's
// pilot, after the whole first file and the gap between them.
struct PositionCase {
  const char* format;
  const char* medium;
};

class FilePosition : public Extraction, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(FilePosition, IsTheStartOfTheFirstBlock) {
  const std::string format = GetParam().format;
  std::vector<encode::Program> programs(2);
  programs[0].data.assign(2000, 0x5A);
  programs[0].name = encode::Program::MakeName("FIRST");
  programs[1].data.assign(300, 0xA5);
  programs[1].name = encode::Program::MakeName("SECOND");
  const std::vector<uint32_t> first = encode::EncodeTape(format, std::span(programs).first(1));
  encode::PulseTrain gap;
  gap.Gap(encode::k_gap_between_files_seconds);
  const double first_cycles = std::accumulate(first.begin(), first.end(), 0.0) +
                              std::accumulate(gap.cycles().begin(), gap.cycles().end(), 0.0);
  const double expected_second = first_cycles / k_clock_pal;

  const fs::path tape = m_dir / (std::string("tape.") + GetParam().medium);
  const std::vector<uint32_t> cycles = encode::EncodeTape(format, programs);
  if (std::string(GetParam().medium) == "tap") {
    encode::WriteTap(tape, cycles);
  } else {
    encode::WriteAudio(tape, cycles);
  }
  const core::TapeResult result = Extract(core::TapeInput::File(tape, "tape"), {format});
  ASSERT_EQ(result.files.size(), 2u);
  // Within a tenth of a second, as positions are shown; the report that finds a standard
  // file comes a minute after that.
  EXPECT_NEAR(result.files[0].position_seconds, 0.0, 0.06);
  EXPECT_NEAR(result.files[1].position_seconds, expected_second, 0.06);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMedium, FilePosition,
    ::testing::Values(PositionCase{"standard", "tap"}, PositionCase{"standard", "wav"},
                      PositionCase{"com64", "tap"}, PositionCase{"com64", "wav"}),
    [](const ::testing::TestParamInfo<PositionCase>& param_info) {
      return std::string(param_info.param.format) + "_" + param_info.param.medium;
    });

// Many tapes at once reach the sink in the order given, whatever order they finish in.
class CollectingSink final : public core::EventSink {
 public:
  void OnFile(const core::TapeResult& tape, FoundFile& file) override {
    seen.push_back(tape.label + ":" + std::string(file.name.begin(), file.name.end()));
  }
  void OnTapeDone(const core::TapeResult& result) override { tapes.push_back(result.label); }
  std::vector<std::string> seen;
  std::vector<std::string> tapes;
};

TEST_F(Extraction, TapesWorkedOnAtOnceAreReportedInTheOrderGiven) {
  std::vector<core::TapeInput> inputs;
  for (int i = 0; i < 6; ++i) {
    encode::Program program;
    // Longer tapes first, so that later ones would finish first.
    program.data.assign(static_cast<std::size_t>(6000 - 900 * i), static_cast<uint8_t>(i));
    program.name = encode::Program::MakeName("T" + std::to_string(i));
    const fs::path tape = m_dir / ("t" + std::to_string(i) + ".tap");
    encode::WriteTap(tape, encode::EncodeTape(i % 2 == 0 ? "standard" : "com64", {&program, 1}));
    inputs.push_back(core::TapeInput::File(tape, tape.filename().string()));
  }
  const auto run = [&](std::size_t jobs, CollectingSink& sink) {
    core::PluginLanes lanes(PluginRoot(), core::ChoosePlugins(PluginRoot(), {}), jobs);
    core::ExtractOptions options;
    options.jobs = jobs;
    core::Extractor extractor(lanes, options);
    const core::Cancellation cancel;
    extractor.Run(inputs, sink, cancel);
  };
  CollectingSink one;
  CollectingSink many;
  run(1, one);
  run(4, many);
  ASSERT_EQ(one.tapes.size(), 6u);
  EXPECT_EQ(one.tapes, many.tapes);
  EXPECT_EQ(one.seen, many.seen);
  EXPECT_EQ(one.seen.size(), 6u);
}

// A tape whose files add up to more than a few hundred kilobytes keeps them in its spool
// until they are reported (some as soon as a pass reads them, the rest once the tape is
// done); each comes back to the sink whole, in tape order.
TEST_F(Extraction, ALongTapesFilesComeBackWholeFromTheSpool) {
  std::vector<encode::Program> programs(5);
  uint32_t noise = 99;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    programs[i].name = encode::Program::MakeName("BIG" + std::to_string(i));
    programs[i].data.resize(60000);
    for (uint8_t& byte : programs[i].data) {
      noise = noise * 1103515245 + 12345;
      byte = static_cast<uint8_t>(noise >> 16);
    }
  }
  const fs::path tape = m_dir / "long.tap";
  encode::WriteTap(tape, encode::EncodeTape("com64", programs));

  class KeepingSink final : public core::EventSink {
   public:
    void OnFile(const core::TapeResult& /*tape*/, FoundFile& file) override {
      data.push_back(file.data);
    }
    std::vector<std::vector<uint8_t>> data;
  } sink;
  const std::vector<std::string> formats{"com64"};
  core::PluginLanes lanes(PluginRoot(), core::ChoosePlugins(PluginRoot(), formats), 1);
  core::ExtractOptions options;
  options.jobs = 1;
  core::Extractor extractor(lanes, options);
  const std::vector<core::TapeInput> inputs{core::TapeInput::File(tape, "long.tap")};
  extractor.Run(inputs, sink, core::Cancellation());
  ASSERT_EQ(sink.data.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(sink.data[i], programs[i].data) << "file " << i;
  }
}

TEST_F(Extraction, ACancelledRunStopsWithoutStartingTapes) {
  core::PluginLanes lanes(PluginRoot(), core::ChoosePlugins(PluginRoot(), {}), 2);
  core::Extractor extractor(lanes, {});
  CollectingSink sink;
  core::Cancellation cancel;
  cancel.Cancel();
  const std::vector<core::TapeInput> inputs{core::TapeInput::File(k_example, "example.tap")};
  extractor.Run(inputs, sink, cancel);
  EXPECT_TRUE(sink.tapes.empty());
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

core::ExtractOptions Automatic() {
  core::ExtractOptions options;
  options.speed.automatic = true;
  return options;
}

// Calibrating the speed reads the tape as recorded too, so it never loses a file that the
// plain reading finds, and a misdetection at another speed does not become a file.
TEST_F(Extraction, AutomaticSpeedKeepsEveryFileOfTheExample) {
  const core::TapeResult result =
      Extract(core::TapeInput::File(k_example, "example.tap"), {}, Automatic());
  EXPECT_EQ(result.files.size(), example::ExampleFileCount());
}

struct OffSpeedCase {
  const char* format;
  double speed;
};

class OffSpeed : public Extraction, public ::testing::WithParamInterface<OffSpeedCase> {};

TEST_P(OffSpeed, FindsTheOneFileAndNothingElse) {
  encode::Program program;
  program.data.assign(3000, 0x33);
  program.name = encode::Program::MakeName("OFF SPEED");
  std::vector<uint32_t> cycles = encode::EncodeTape(GetParam().format, {&program, 1});
  for (uint32_t& length : cycles) {
    length = static_cast<uint32_t>(std::lround(length / GetParam().speed));
  }
  const fs::path tape = m_dir / "off.tap";
  encode::WriteTap(tape, cycles);
  const core::TapeResult result = Extract(core::TapeInput::File(tape, "off.tap"), {}, Automatic());
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].format, GetParam().format);
  EXPECT_EQ(result.files[0].data, program.data);
}

INSTANTIATE_TEST_SUITE_P(Speeds, OffSpeed,
                         ::testing::Values(OffSpeedCase{"com64", 0.85}, OffSpeedCase{"com64", 1.3},
                                           OffSpeedCase{"standard", 0.8},
                                           OffSpeedCase{"standard", 1.25}),
                         [](const ::testing::TestParamInfo<OffSpeedCase>& param_info) {
                           return std::string(param_info.param.format) + "_at_" +
                                  std::to_string(static_cast<int>(param_info.param.speed * 100));
                         });

// One tape whose stretches were recorded at different speeds (two decks, or a loader at
// the standard speed followed by a faster turbo): each stretch is calibrated on its own
// pulses, where one factor for the whole tape suits at most one of them.
struct StretchCase {
  const char* name;
  std::vector<std::pair<const char*, double>> parts;  // format, playback speed
};

void PrintTo(const StretchCase& stretch_case, std::ostream* out) {
  *out << stretch_case.name;
}

class StretchSpeeds : public Extraction, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StretchSpeeds, EveryStretchDecodesAtItsOwnSpeed) {
  std::vector<uint32_t> cycles;
  std::vector<encode::Program> programs;
  for (const auto& [format, speed] : GetParam().parts) {
    encode::Program program;
    program.data.resize(2500);
    for (std::size_t i = 0; i < program.data.size(); ++i) {
      program.data[i] = static_cast<uint8_t>(i * 7 + programs.size() * 31);
    }
    program.name = encode::Program::MakeName("PART " + std::to_string(programs.size()));
    for (const uint32_t length : encode::EncodeTape(format, {&program, 1})) {
      cycles.push_back(static_cast<uint32_t>(std::lround(length / speed)));
    }
    programs.push_back(std::move(program));
  }
  const fs::path tape = m_dir / "stretches.tap";
  encode::WriteTap(tape, cycles);
  const core::TapeResult result =
      Extract(core::TapeInput::File(tape, "stretches.tap"), {}, Automatic());
  ASSERT_EQ(result.files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(result.files[i].format, GetParam().parts[i].first) << i;
    EXPECT_EQ(result.files[i].status, FileStatus::Ok) << i;
    EXPECT_EQ(result.files[i].data, programs[i].data) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, StretchSpeeds,
    ::testing::Values(StretchCase{"two_decks", {{"com64", 0.7}, {"com64", 1.4}}},
                      StretchCase{"standard_loader_then_fast_turbo",
                                  {{"standard", 1.0}, {"com64", 1.9}, {"com64", 1.9}}}),
    [](const ::testing::TestParamInfo<StretchCase>& param_info) { return param_info.param.name; });

// The chiocciola loader is a file of its own; the program keeps the plain name.
TEST_F(Extraction, TheChiocciolaLoaderIsLabelledAsTheLoader) {
  const core::TapeResult result = Extract(core::TapeInput::File(k_example, "example.tap"));
  std::size_t loaders = 0;
  for (const FoundFile& file : result.files) {
    if (file.role == "loader") {
      ++loaders;
      EXPECT_EQ(file.format, "standard");
      EXPECT_EQ(file.start, 0x02BA);
    }
  }
  EXPECT_EQ(loaders, 3u);
}

}  // namespace
}  // namespace nastro::test
