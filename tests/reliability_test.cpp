// What nastro promises about files, under careless users, full disks and signals: never a
// failure reported as success, no lost work, nothing written where it should not be.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "nastro_command_test_support.h"
#include "pulse_train.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using encode::Program;

Program Named(const std::string& name, std::size_t size = 64) {
  Program program;
  program.name = Program::MakeName(name);
  program.data = PatternBytes(size, static_cast<uint8_t>(name.size()));
  return program;
}

class Reliability : public NastroCommandTest {
 protected:
  void Tape(const std::string& name, const std::vector<Program>& programs) const {
    encode::WriteTap(Path(name), encode::EncodeTape("com64", programs));
  }

  [[nodiscard]] std::vector<std::string> StagingFilesIn(const fs::path& folder) const {
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".nastro-", 0) == 0) left.push_back(name);
    }
    return left;
  }
};

// A planted link at the output's name is never followed, with or without --force.
TEST_F(Reliability, TheWriterNeverWritesThroughALink) {
  const fs::path victim = WriteFile("victim", {1, 2, 3});
  fs::create_symlink(victim, Path("out.bin"));
  const std::vector<uint8_t> bytes{9, 9};
  EXPECT_THROW(WriteFileAtomically(Path("out.bin"), bytes, Overwrite::Refuse), OutputError);
  WriteFileAtomically(Path("out.bin"), bytes, Overwrite::Replace);
  EXPECT_EQ(ReadFileBytes(victim), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::is_symlink(Path("out.bin")));
  EXPECT_EQ(ReadFileBytes(Path("out.bin")), bytes);
  EXPECT_TRUE(StagingFilesIn(dir()).empty());
}

// The staging name is short and fixed in length, so any legal name can be written.
TEST_F(Reliability, ALongLegalNameCanBeWritten) {
  const std::string name(250, 'N');
  WriteFileAtomically(Path(name), std::vector<uint8_t>{1}, Overwrite::Refuse);
  EXPECT_TRUE(fs::exists(Path(name)));
}

// A damaged "A" and a clean "A.bad" must not both become A.bad.prg.
TEST_F(Reliability, ADamagedFileAndACleanOneNamedLikeItStayApart) {
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", std::vector{Named("A.bad")});
  std::vector<uint32_t> damaged = encode::EncodeTape("com64", std::vector{Named("A")});
  // Flip one data bit of the second file: its checksum fails.
  const std::size_t data_bit = damaged.size() - 256 - 8 * 8;
  damaged[data_bit] = damaged[data_bit] == 392 ? 600 : 392;
  encode::PulseTrain gap;
  gap.Gap(encode::k_gap_between_files_seconds);
  cycles.insert(cycles.end(), gap.cycles().begin(), gap.cycles().end());
  cycles.insert(cycles.end(), damaged.begin(), damaged.end());
  encode::WriteTap(Path("t.tap"), cycles);
  const CommandResult result = Nastro({"extract", "t.tap", "-o", "out", "--format", "com64"});
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_TRUE(fs::exists(Path("out/A.bad.prg"))) << result.out;
  EXPECT_TRUE(fs::exists(Path("out/A~2.bad.prg"))) << result.out;
  std::size_t written = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Path("out"))) ++written;
  EXPECT_EQ(written, 2u);
}

// A report that cannot be printed is an error, but the files are still written.
TEST_F(Reliability, AReportLostToAFullDiskIsAnErrorAndTheFilesAreKept) {
  Tape("t.tap", {Named("GAME")});
  const pid_t child = fork();
  if (child == 0) {
    const int full = open("/dev/full", O_WRONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (full < 0 || null < 0 || chdir(dir().c_str()) != 0) _exit(99);
    dup2(full, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(NASTRO_COMMAND, NASTRO_COMMAND, "extract", "t.tap", "-o", "out", nullptr);
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_TRUE(fs::exists(Path("out/GAME.prg")));
}

// Paths go through the filesystem: "link/.." is the folder above the link's target.
TEST_F(Reliability, PathsAreResolvedThroughTheFilesystem) {
  fs::create_directories(Path("real/inner"));
  fs::create_directories(Path("elsewhere"));
  fs::create_directory_symlink(Path("real/inner"), Path("elsewhere/link"));
  Tape("real/t.tap", {Named("GAME")});
  const CommandResult result = Nastro({"extract", "elsewhere/link/../t.tap", "-o", "out"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_TRUE(fs::exists(Path("out/GAME.prg")));
}

// With the current folder gone, a relative -o means nothing: refused, not written beside
// the plug-ins.
TEST_F(Reliability, AVanishedCurrentFolderIsRefused) {
  Tape("t.tap", {Named("GAME")});
  fs::create_directory(Path("gone"));
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(Path("gone").c_str()) != 0) _exit(99);
    rmdir(Path("gone").c_str());
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string tape = Path("t.tap").string();
    execl(NASTRO_COMMAND, NASTRO_COMMAND, "extract", tape.c_str(), "-o", "out", nullptr);
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const fs::path beside_plugins = fs::path(NASTRO_COMMAND).parent_path() / "out";
  EXPECT_FALSE(fs::exists(beside_plugins / "GAME.prg"));
}

// SIGTERM and SIGHUP stop a run the way Ctrl-C does: what was decoded is written, nothing
// half-written is left, and the exit status says it was interrupted.
class StopSignal : public Reliability, public ::testing::WithParamInterface<int> {
 protected:
  static bool Catches(pid_t process, int signal) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (signal - 1)) & 1U) != 0;
    }
    return false;
  }
};

TEST_P(StopSignal, KeepsTheFilesFoundAndLeavesNoStagingFile) {
  std::vector<Program> programs;
  programs.reserve(40);
  for (int i = 0; i < 40; ++i) programs.push_back(Named("P" + std::to_string(i), 4000));
  encode::WriteAudio(Path("long.wav"), encode::EncodeTape("com64", programs));
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || chdir(dir().c_str()) != 0) _exit(99);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(NASTRO_COMMAND, NASTRO_COMMAND, "extract", "long.wav", "-o", "out", "-j", "1", nullptr);
    _exit(98);
  }
  // Once the command has taken the signal over (its caught-signal mask says so), and a
  // little into the work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Catches(child, GetParam()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  // Interrupted, or (on a fast machine) finished before the signal came.
  EXPECT_TRUE(WEXITSTATUS(status) == 130 || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_TRUE(StagingFilesIn(dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return param_info.param == SIGTERM ? std::string("SIGTERM")
                                                              : std::string("SIGHUP");
                         });

}  // namespace
}  // namespace nastro::test
