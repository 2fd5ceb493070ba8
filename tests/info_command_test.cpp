// `nastro info` on real files: the facts it prints, the plot it writes, its errors.
#include "info_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_status.h"
#include "format_registry.h"
#include "plugin_harness.h"
#include "svg_plot.h"
#include "tape_encoder.h"
#include "tape_map.h"
#include "tape_writer.h"

namespace nastro::cli {
namespace {

namespace fs = std::filesystem;

std::ptrdiff_t CountMatches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                       std::sregex_iterator());
}

class InfoCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            fmt_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static std::string fmt_dir(const char* test) {
    return std::string("nastro_info_") + test + "_" + std::to_string(::getpid());
  }

  // A com64 tape of one program, written as TAP.
  fs::path WriteCom64Tap() {
    std::vector<encode::Program> programs(1);
    programs[0].name = encode::Program::MakeName("DEMO");
    for (int i = 0; i < 500; ++i) programs[0].data.push_back(static_cast<uint8_t>(i * 7));
    const std::vector<uint32_t> cycles = encode::EncodeTape("com64", programs);
    fs::path path = m_dir / "demo.tap";
    encode::WriteTap(path, cycles);
    return path;
  }

  // Runs the command, returning its exit code and keeping what it printed.
  int Run(const InfoOptions& options) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code =
        RunInfo(options, PluginPlace{{}, test::PluginPath("tl_birch").parent_path().parent_path()});
    m_out = ::testing::internal::GetCapturedStdout();
    m_err = ::testing::internal::GetCapturedStderr();
    return code;
  }

  static InfoOptions Options(fs::path tape, std::optional<fs::path> svg = std::nullopt) {
    InfoOptions options;
    options.tape = std::move(tape);
    options.svg = std::move(svg);
    return options;
  }

  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path m_dir;
  std::string m_out;
  std::string m_err;
};

TEST_F(InfoCommand, SpeaksInTapBytesAndTellsPulsesThatSuitFromFilesFound) {
  const fs::path tape = WriteCom64Tap();
  ASSERT_EQ(Run(Options(tape)), 0) << m_err;
  EXPECT_NE(m_out.find("TAP version 1"), std::string::npos) << m_out;
  EXPECT_NE(m_out.find("PAL, 985248 Hz"), std::string::npos) << m_out;
  const auto data_bytes = fs::file_size(tape) - 20;
  EXPECT_NE(m_out.find(std::to_string(data_bytes) + " bytes"), std::string::npos) << m_out;
  // com64's two pulse lengths, 392 and 600 cycles, are TAP bytes 49 and 75, host units
  // 17.5 and 26.9 beside them.
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\n +49 +17\\.5 \\|#+ \\d+\\n"))) << m_out;
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\n +75 +26\\.9 \\|#+ \\d+\\n"))) << m_out;
  // The axis fits the tape: nothing far below the shortest threshold or above the data.
  EXPECT_FALSE(std::regex_search(m_out, std::regex("\\n +(1?\\d|2[0-9]) +\\d+\\.\\d \\|")))
      << m_out;
  EXPECT_FALSE(std::regex_search(m_out, std::regex("\\n +1\\d\\d +\\d+\\.\\d \\|"))) << m_out;
  // Each threshold in TAP bytes, host units beside.
  EXPECT_NE(m_out.find("61.4 (22): com64"), std::string::npos) << m_out;
  // The pulses of a com64 tape also straddle the standard threshold, but only com64's
  // plug-in finds a file.
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\ncom64 +61\\.4 \\(22\\) +yes +1 +1\\.000\\n")))
      << m_out;
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\nstandard +57 \\(20\\.4\\) +yes +0 +")))
      << m_out;
  EXPECT_TRUE(
      std::regex_search(m_out, std::regex("\\npoke +33\\.5 \\(12\\) +no +0 +0\\.5\\d\\d\\n")))
      << m_out;
  EXPECT_NE(m_out.find("files         1 found: 1 ok\n"), std::string::npos) << m_out;
  EXPECT_TRUE(std::regex_search(m_out, std::regex("coverage +9\\d\\.\\d% of the tape"))) << m_out;
  EXPECT_EQ(m_err, "");
}

// "--speed to suit" is the speed the calibration reads the format's own stretches at: a
// chiocciola tape's fast part is heard at its own speed, not at the one that would bring
// the whole tape's pulses (its standard loader's, mostly) to chiocciola's threshold.
TEST_F(InfoCommand, GivesTheSpeedTheCalibrationReadsEachFormatAt) {
  struct Case {
    const char* format;
    double speed;
    const char* shown;  // a pattern
  };
  for (const Case& c :
       {Case{"chiocciola", 1.0, R"(1\.000)"}, Case{"chiocciola", 1.5, R"(1\.5\d\d)"},
        Case{"magnifici", 0.6, R"(0\.(59|60|61)\d)"}}) {
    SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.speed));
    std::vector<encode::Program> programs(1);
    programs[0].name = encode::Program::MakeName("DEMO");
    for (int i = 0; i < 2000; ++i) programs[0].data.push_back(static_cast<uint8_t>(i * 7));
    std::vector<uint32_t> cycles = encode::EncodeTape(c.format, programs);
    for (uint32_t& length : cycles) {
      length = static_cast<uint32_t>(std::lround(length / c.speed));
    }
    const fs::path tape =
        m_dir / (std::string(c.format) + std::to_string(std::lround(c.speed * 10)) + ".tap");
    encode::WriteTap(tape, cycles);
    ASSERT_EQ(Run(Options(tape)), 0) << m_err;
    EXPECT_TRUE(
        std::regex_search(m_out, std::regex("\\n" + std::string(c.format) +
                                            " +\\S+ \\(\\S+\\) +\\S+ +1 +" + c.shown + "\\n")))
        << m_out;
  }
}

// A tape with a stretch nobody decodes: the summary finds it, and --files lists each file
// with its span and the CRC-32 of the .prg it makes.
TEST_F(InfoCommand, MapsTheFilesAndTheSpansNobodyDecoded) {
  std::vector<encode::Program> programs(2);
  programs[0].name = encode::Program::MakeName("ONE");
  programs[0].data = {1, 2, 3};
  programs[1].name = encode::Program::MakeName("TWO");
  programs[1].data = {4, 5};
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", std::span(programs).first(1));
  // About 20 s of noise: pulses of every length, no run of them even enough for a leader.
  uint32_t state = 1;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245U + 12345U;
    cycles.push_back(200 + (state >> 16) % 1600);
  }
  const std::vector<uint32_t> second = encode::EncodeTape("com64", std::span(programs).last(1));
  cycles.insert(cycles.end(), second.begin(), second.end());
  const fs::path tape = m_dir / "gap.tap";
  encode::WriteTap(tape, cycles);

  InfoOptions options = Options(tape);
  options.list_files = true;
  ASSERT_EQ(Run(options), 0) << m_err;
  EXPECT_NE(m_out.find("files         2 found: 2 ok\n"), std::string::npos) << m_out;
  std::smatch span;
  ASSERT_TRUE(std::regex_search(
      m_out, span, std::regex("undecoded +1 span of 1 s or more, (\\d+\\.\\d) s in all")))
      << m_out;
  const double gap_seconds = 20000.0 * 1000 / 985248;  // the noise's mean length is 1000
  EXPECT_NEAR(std::stod(span[1]), gap_seconds, 1.5) << m_out;
  // zlib's crc32 of the .prg bytes 01 08 01 02 03 and 01 08 04 05.
  EXPECT_NE(m_out.find("\"ONE\""), std::string::npos) << m_out;
  EXPECT_NE(m_out.find(" 940BAF4D\n"), std::string::npos) << m_out;
  EXPECT_NE(m_out.find(" 83EDD84A\n"), std::string::npos) << m_out;
}

TEST_F(InfoCommand, WritesAnSvgPlotWithAxesThresholdsAndTheFilesAlongTheTape) {
  const fs::path tape = WriteCom64Tap();
  const fs::path svg = m_dir / "plot.svg";
  { std::ofstream(svg) << "an older plot"; }
  EXPECT_EQ(Run(Options(tape, svg)), 2);
  EXPECT_NE(m_err.find("already exists (use --force to overwrite)"), std::string::npos) << m_err;
  EXPECT_EQ(ReadFile(svg), "an older plot");
  InfoOptions forced = Options(tape, svg);
  forced.force = true;
  ASSERT_EQ(Run(forced), 0) << m_err;

  const std::string plot = ReadFile(svg);
  EXPECT_EQ(plot.rfind("<svg", 0), 0u);
  EXPECT_NE(plot.find("</svg>\n"), std::string::npos);
  EXPECT_NE(plot.find("pulse length in TAP bytes"), std::string::npos);
  EXPECT_NE(plot.find("count (log scale)"), std::string::npos);
  std::vector<double> thresholds;
  for (const FormatInfo& format : k_formats) {
    if (std::find(thresholds.begin(), thresholds.end(), format.threshold) == thresholds.end()) {
      thresholds.push_back(format.threshold);
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(CountMatches(plot, "class=\"threshold\"")), thresholds.size());
  EXPECT_NE(plot.find("poke, chiocciola (33.5)"), std::string::npos);
  // The x axis starts near the shortest threshold, not at 0.
  EXPECT_EQ(plot.find(">0</text>"), std::string::npos);
  // One bar along the tape for the file, coloured as ok.
  EXPECT_EQ(CountMatches(plot, "class=\"file\""), 1);
  EXPECT_NE(plot.find("&quot;DEMO&quot;"), std::string::npos);
  // Every element opened is closed: a light check that the document is well formed.
  for (const char* element : {"svg", "g", "text", "rect", "title"}) {
    const std::string open = std::string("<") + element + "[ >]";
    const std::string close = std::string("</") + element + ">";
    EXPECT_EQ(CountMatches(plot, open) - CountMatches(plot, open + "[^<>]*/>"),
              CountMatches(plot, close))
        << element;
  }
  for (const auto& entry : fs::directory_iterator(m_dir)) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Each status has a colour of its own, and the legend names every status with it, so no
// file is drawn in a colour the plot does not explain.
TEST(SvgPlot, EveryStatusHasItsOwnColourAndALegendEntry) {
  PulseHistogram histogram;
  for (int i = 0; i < 100; ++i) histogram.Add(18 + i % 10);
  TapePlot plot;
  plot.title = "statuses";
  plot.histogram = &histogram;
  plot.marks = {{22, "com64"}};
  Timeline timeline;
  std::vector<TimeSpan> spans;
  for (std::size_t i = 0; i < k_file_statuses.size(); ++i) {
    const TimeSpan span{static_cast<double>(i) * 2, static_cast<double>(i) * 2 + 1};
    spans.push_back(span);
    timeline.files.push_back({span, "com64", "file", k_file_statuses[i]});
  }
  timeline.map = core::MapTape(spans, 20);
  plot.timeline = timeline;
  const std::string svg = PlotTapeSvg(plot);

  const std::string legend = svg.substr(svg.find("<g class=\"legend\">"));
  std::set<std::string> colours;
  for (const FileStatus status : k_file_statuses) {
    const std::string text(StatusText(status));
    std::smatch entry;
    ASSERT_TRUE(std::regex_search(legend, entry,
                                  std::regex("fill=\"([^\"]+)\"/><text[^>]*>" + text + "</text>")))
        << text;
    colours.insert(entry[1]);
    // The file of that status is drawn in its legend colour.
    EXPECT_NE(svg.find("fill=\"" + entry[1].str() + "\"><title>"), std::string::npos) << text;
  }
  EXPECT_EQ(colours.size(), k_file_statuses.size());
  EXPECT_NE(legend.find(">undecoded</text>"), std::string::npos);
}

// A rounded wave timed on its rising edges once passed for the tighter one; the report
// says which edge is timed and whether the user chose it.
TEST_F(InfoCommand, ReportsThePolarityOfARecording) {
  std::vector<encode::Program> programs(1);
  for (int i = 0; i < 300; ++i) programs[0].data.push_back(static_cast<uint8_t>(i * 11 + i / 3));
  const fs::path tape = m_dir / "tape.wav";
  encode::WriteAudio(tape, encode::EncodeTape("magnifici", programs),
                     {encode::AudioContainer::Wav, 44100, encode::Waveform::Rounded});
  struct Case {
    std::optional<bool> invert;
    const char* line;
  };
  const Case cases[] = {
      {std::nullopt, "\n  polarity    as recorded \\(chosen automatically\\)\n"},
      {true, "\n  polarity    inverted\n"},
      {false, "\n  polarity    as recorded\n"},
  };
  for (const Case& c : cases) {
    InfoOptions options = Options(tape);
    options.invert = c.invert;
    ASSERT_EQ(Run(options), 0) << m_err;
    EXPECT_TRUE(std::regex_search(m_out, std::regex(c.line))) << c.line << "\n" << m_out;
  }
}

TEST_F(InfoCommand, UnreadableInputsAndPlotPathsExitWithTwo) {
  EXPECT_EQ(Run(Options(m_dir / "missing.tap")), 2);
  EXPECT_NE(m_err.find("missing.tap"), std::string::npos) << m_err;

  const fs::path junk = m_dir / "junk.tap";
  { std::ofstream(junk) << "C64-TAPE-RAW"; }  // a header cut short
  EXPECT_EQ(Run(Options(junk)), 2);
  EXPECT_NE(m_err.find("junk.tap"), std::string::npos) << m_err;

  const fs::path tape = WriteCom64Tap();
  const fs::path svg = m_dir / "no-such-folder" / "plot.svg";
  EXPECT_EQ(Run(Options(tape, svg)), 2);
  EXPECT_NE(m_err.find("plot.svg"), std::string::npos) << m_err;
  EXPECT_FALSE(fs::exists(svg.parent_path()));
}

}  // namespace
}  // namespace nastro::cli
