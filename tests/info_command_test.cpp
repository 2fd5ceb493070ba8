// `nastro info` on real files: the facts it prints, the plot it writes, its errors.
#include "info_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "tape_encoder.h"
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
    const int code = RunInfo(options);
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

TEST_F(InfoCommand, PrintsTheTapHeaderHistogramAndFormatFit) {
  const fs::path tape = WriteCom64Tap();
  ASSERT_EQ(Run(Options(tape)), 0) << m_err;
  EXPECT_NE(m_out.find("TAP version 1"), std::string::npos) << m_out;
  EXPECT_NE(m_out.find("PAL, 985248 Hz"), std::string::npos) << m_out;
  const auto data_bytes = fs::file_size(tape) - 20;
  EXPECT_NE(m_out.find(std::to_string(data_bytes) + " bytes"), std::string::npos) << m_out;
  // com64's two pulse lengths, 392 and 600 cycles, are bars at 18 and 27 units.
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\n +18 \\|#+ \\d+\\n"))) << m_out;
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\n +27 \\|#+ \\d+\\n"))) << m_out;
  // Every threshold is marked, and the format table says which formats the tape suits.
  for (const FormatInfo& format : k_formats) {
    EXPECT_NE(m_out.find(std::string(format.name)), std::string::npos) << format.name;
  }
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\ncom64 +22 +yes +0\\.9\\d\\d\\n"))) << m_out;
  EXPECT_TRUE(std::regex_search(m_out, std::regex("\\npoke +12 +no +0\\.5\\d\\d\\n"))) << m_out;
  EXPECT_EQ(m_err, "");
}

TEST_F(InfoCommand, WritesAnSvgPlotWithAxesAndOneLinePerThreshold) {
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
  EXPECT_NE(plot.find("pulse length (host units"), std::string::npos);
  EXPECT_NE(plot.find("count (log scale)"), std::string::npos);
  std::vector<double> thresholds;
  for (const FormatInfo& format : k_formats) {
    if (std::find(thresholds.begin(), thresholds.end(), format.threshold) == thresholds.end()) {
      thresholds.push_back(format.threshold);
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(CountMatches(plot, "class=\"threshold\"")), thresholds.size());
  EXPECT_NE(plot.find("poke, chiocciola (12)"), std::string::npos);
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
