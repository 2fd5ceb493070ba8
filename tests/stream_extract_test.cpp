// `nastro extract -` on a tape that arrives as it plays: files are written and reported
// while the input is still open, and Ctrl-C on an open pipe keeps every file found.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "example_tape.h"
#include "exit_codes.h"
#include "piped_command.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Far more than any wait here needs: only a hang, or a file held back until the input
// ends, reaches them.
constexpr auto k_patience = 120s;
constexpr auto k_first_file_patience = 30s;
constexpr std::size_t k_example_files = 18;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "nastro-stream-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    fs::remove_all(m_path, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

std::vector<uint8_t> Bytes(const fs::path& path) {
  const std::string text = ReadWholeFile(path);
  return {text.begin(), text.end()};
}

// The example tape as the medium `kind` names, written into `folder`.
fs::path WriteExampleTape(const fs::path& folder, const std::string& kind) {
  const std::vector<uint32_t> cycles = example::ExampleTapeCycles();
  fs::path path = folder / ("tape." + kind);
  if (kind == "tap") {
    encode::WriteTap(path, cycles);
  } else {
    encode::WriteAudio(path, cycles);
  }
  return path;
}

// The contents of every .prg the command writes from the tape as a file, sorted: what the
// stream must give, whatever its files are named.
std::vector<std::vector<uint8_t>> ProgramsFromFile(const fs::path& tape, const fs::path& folder) {
  const fs::path out = folder / "reference";
  const CommandResult result =
      RunCommand(NASTRO_COMMAND, {"extract", tape.string(), "-o", out.string()}, folder);
  EXPECT_EQ(result.code, cli::k_exit_ok) << result.err;
  std::vector<std::vector<uint8_t>> programs;
  for (const auto& entry : fs::directory_iterator(out)) programs.push_back(Bytes(entry.path()));
  std::sort(programs.begin(), programs.end());
  return programs;
}

struct Reported {
  std::vector<Json> files;  // the file records, as they came
  bool tape_record = false;
};

// Reads the command's JSON lines until it has said `files` files (or, with 0, until its
// output ends), checking on each file that it is on disk, whole, when it is reported.
void ReadReports(PipedCommand& command, const fs::path& cwd, Reported& reported,
                 std::size_t files = 0) {
  while (files == 0 || reported.files.size() < files) {
    const std::optional<std::string> line =
        command.NextLine(files == 0 ? k_patience : k_first_file_patience);
    if (!line) return;
    const Json record = Json::parse(*line);
    if (record["type"] == "tape") reported.tape_record = true;
    if (record["type"] != "file") continue;
    const fs::path written = cwd / record["output"].get<std::string>();
    EXPECT_EQ(fs::file_size(written), 2 + record["size"].get<std::size_t>()) << written;
    reported.files.push_back(record);
  }
}

// Every file in `out`, sorted by content, and that no staging file was left beside them.
std::vector<std::vector<uint8_t>> ProgramsIn(const fs::path& out) {
  std::vector<std::vector<uint8_t>> programs;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(entry.path().extension(), ".prg") << entry.path();
    programs.push_back(Bytes(entry.path()));
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

class StreamExtract : public ::testing::TestWithParam<std::string> {};

// The first files of the tape lie in its first 60%: they must be out before the rest of
// the tape has come, and the whole tape must give what the file gives.
TEST_P(StreamExtract, ReportsFilesBeforeTheInputEnds) {
  const TempFolder folder;
  const fs::path tape = WriteExampleTape(folder.path(), GetParam());
  const auto expected = ProgramsFromFile(tape, folder.path());
  ASSERT_EQ(expected.size(), k_example_files);
  const std::vector<uint8_t> bytes = Bytes(tape);
  const std::size_t first_part = bytes.size() * 6 / 10;

  PipedCommand command(NASTRO_COMMAND, {"extract", "-", "-o", "out", "--json"}, folder.path());
  ASSERT_TRUE(command.started());
  ASSERT_TRUE(command.Write(std::span(bytes).first(first_part)));
  Reported reported;
  ReadReports(command, folder.path(), reported, 1);
  ASSERT_EQ(reported.files.size(), 1U) << "no file reported while the input was open";
  EXPECT_FALSE(reported.tape_record);

  ASSERT_TRUE(command.Write(std::span(bytes).subspan(first_part)));
  command.CloseInput();
  ReadReports(command, folder.path(), reported);
  EXPECT_EQ(command.Wait(k_patience), cli::k_exit_ok);
  EXPECT_TRUE(reported.tape_record);
  EXPECT_EQ(reported.files.size(), k_example_files);
  EXPECT_EQ(ProgramsIn(folder.path() / "out"), expected);
}

INSTANTIATE_TEST_SUITE_P(Media, StreamExtract, ::testing::Values("tap", "wav"),
                         [](const auto& medium) { return medium.param; });

// Ctrl-C with the pipe still open: the command ends at once, exit 130, and every file it
// reported is there, whole, and nothing else.
TEST(StreamExtractInterrupted, KeepsEveryFileFoundSoFar) {
  const TempFolder folder;
  const fs::path tape = WriteExampleTape(folder.path(), "wav");
  const auto all = ProgramsFromFile(tape, folder.path());
  const std::vector<uint8_t> bytes = Bytes(tape);

  PipedCommand command(NASTRO_COMMAND, {"extract", "-", "-o", "out", "--json"}, folder.path());
  ASSERT_TRUE(command.started());
  ASSERT_TRUE(command.Write(std::span(bytes).first(bytes.size() / 2)));
  Reported reported;
  ReadReports(command, folder.path(), reported, 1);
  ASSERT_EQ(reported.files.size(), 1U);

  command.Signal(SIGINT);
  ReadReports(command, folder.path(), reported);
  EXPECT_EQ(command.Wait(k_patience), cli::k_exit_interrupted);
  EXPECT_TRUE(reported.tape_record);
  const auto kept = ProgramsIn(folder.path() / "out");
  EXPECT_EQ(kept.size(), reported.files.size());
  EXPECT_LT(kept.size(), all.size());
  // A file the interrupt cut short is kept as what it is (truncated, or unverified); the
  // bytes of every verified one are a program of the tape's, whatever the timing.
  for (const Json& file : reported.files) {
    if (file["status"] != "ok") continue;
    const auto program = Bytes(folder.path() / file["output"].get<std::string>());
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), program)) << file.dump();
  }
}

}  // namespace
}  // namespace nastro::test
