// The command under stress: outputs that are symbolic links, a standard output that is
// full or closed, writes that fail part-way, and signals that come twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nastro_command_test_support.h"
#include "staging_registry.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using encode::Program;

Program Named(const std::string& name, std::size_t size = 60, uint8_t seed = 1) {
  return {0x0801, PatternBytes(size, seed), Program::MakeName(name)};
}

class StressFaults : public NastroCommandTest {
 protected:
  void ComTape(const std::string& name, const std::vector<Program>& programs) const {
    fs::create_directories(Path(name).parent_path());
    encode::WriteTap(Path(name), encode::EncodeTape("com64", programs));
  }

  // Five programs of 60000 bytes: a Com 64 tape of 20 minutes, whose pulses the store
  // spools past its first MiB.
  static std::vector<Program> BigPrograms() {
    std::vector<Program> programs;
    programs.reserve(5);
    for (uint8_t i = 0; i < 5; ++i) programs.push_back(Named("BIG" + std::to_string(i), 60000, i));
    return programs;
  }

  [[nodiscard]] CommandResult NastroWithOutput(const std::vector<std::string>& args,
                                               StandardOutput output) const {
    return RunCommand(NASTRO_COMMAND, args, dir(), {}, "/dev/null", output);
  }
};

// A symbolic link planted under an output's name is replaced with --force, never followed:
// the file it points at keeps its bytes. Without --force, even a dangling link is a name
// taken.
TEST_F(StressFaults, AnOutputNameThatIsALinkIsNeverWrittenThrough) {
  ComTape("t.tap", {Named("GAME")});
  struct Case {
    std::string output;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"plot.svg", {"info", "t.tap", "--svg", "plot.svg"}},
      {"disk.d64", {"extract", "t.tap", "-o", "out", "--image", "disk.d64"}},
      {"copy.tap", {"tap", "t.tap", "-o", "copy.tap"}},
  };
  for (const Case& tested : cases) {
    SCOPED_TRACE(tested.output);
    const fs::path victim = Path("victim-" + tested.output);
    { std::ofstream(victim) << "precious"; }
    fs::create_symlink(victim.filename(), Path(tested.output));

    std::vector<std::string> forced = tested.args;
    forced.emplace_back("--force");
    const CommandResult result = Nastro(forced);
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Path(tested.output))));
    EXPECT_GT(fs::file_size(Path(tested.output)), 0U) << result.err;

    // A dangling link, without --force: refused, and nothing appears where it points.
    fs::remove(Path(tested.output));
    fs::remove_all(Path("out"));
    fs::create_symlink("elsewhere", Path(tested.output));
    const CommandResult refused = Nastro(tested.args);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Path("elsewhere")));
    fs::remove(Path(tested.output));
  }

  // A tape's folder in a collection, planted as a link to a folder elsewhere.
  ComTape("tapes/a.tap", {Named("GAME")});
  ComTape("tapes/b.tap", {Named("OTHER")});
  fs::create_directories(Path("elsewhere"));
  fs::create_directories(Path("out"));
  fs::create_directory_symlink(Path("elsewhere"), Path("out/a"));
  const CommandResult result = Nastro({"extract", "tapes", "-o", "out", "--force"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("out/a: is a symbolic link"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  EXPECT_TRUE(fs::exists(Path("out/b/OTHER.prg")));
}

// Whatever the subcommand, output that never reached standard output fails the command
// and says so, whether the disk behind it is full or the descriptor was closed; and a
// closed standard output never turns into one of the command's own files.
TEST_F(StressFaults, ALostStandardOutputIsAnError) {
  ComTape("t.tap", {Named("GAME")});
  WriteFile("p.prg", PrgBytes(0x0801, PatternBytes(50, 3)));
  const std::vector<std::vector<std::string>> commands = {
      {"info", "t.tap"},
      {"formats"},
      {"--version"},
      {"--help"},
      {"extract", "t.tap", "-o", "out"},
      {"tap", "t.tap", "-o", "copy.tap", "--force"},
      {"make", "p.prg", "-o", "made.tap", "--format", "com64", "--force"},
  };
  for (const StandardOutput output : {StandardOutput::Full, StandardOutput::Closed}) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command.front() + (output == StandardOutput::Full ? " >/dev/full" : " >&-"));
      fs::remove_all(Path("out"));
      const CommandResult result = NastroWithOutput(command, output);
      EXPECT_NE(result.code, 0) << result.err;
      EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
    }
  }
  // The tape made with standard output closed holds a tape, not the report.
  const CommandResult made = Nastro({"extract", "made.tap", "-o", "back"});
  EXPECT_EQ(made.code, 0) << made.err;
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// The spool's disk filling part-way (here the file size limit, which holds for root too)
// ends the tape's reading as an error that says why, and every file read before it is
// written, as Ctrl-C would keep them.
TEST_F(StressFaults, ASpoolThatFillsUpKeepsTheFilesReadBeforeIt) {
  const std::vector<Program> programs = BigPrograms();
  ComTape("long.tap", programs);
  // The first MiB of pulses stays in memory; the limit lets the spool take about another
  // MiB, a little more than half of this tape's pulses.
  const CommandResult result =
      RunCommand("/bin/sh",
                 {"-c", std::string("trap '' XFSZ; ulimit -f 2048; exec ") + NASTRO_COMMAND +
                            " extract long.tap -o out"},
                 dir());
  EXPECT_EQ(result.code, 2) << result.err;
  EXPECT_NE(result.err.find("long.tap: cannot keep the decoded pulses"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
  ASSERT_TRUE(fs::exists(Path("out/BIG0.prg"))) << result.out;
  EXPECT_EQ(ReadFileBytes(Path("out/BIG0.prg")), PrgBytes(0x0801, programs[0].data));
  EXPECT_FALSE(fs::exists(Path("out/BIG4.prg")));
  EXPECT_NE(result.out.find("BIG0"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// A file that cannot be put in place (here a folder stands under its name, so the rename
// fails even with --force) is named with the error; the files before and after it are
// written and reported, and the run fails.
TEST_F(StressFaults, OneFileThatCannotBeWrittenDoesNotCostTheOthers) {
  const std::vector<Program> programs = {Named("FIRST"), Named("GAME"), Named("LAST")};
  ComTape("t.tap", programs);
  fs::create_directories(Path("out/GAME.prg"));
  const CommandResult result = Nastro({"extract", "t.tap", "-o", "out", "--force"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("out/GAME.prg: cannot write: Is a directory"), std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFileBytes(Path("out/FIRST.prg")), PrgBytes(0x0801, programs[0].data));
  EXPECT_EQ(ReadFileBytes(Path("out/LAST.prg")), PrgBytes(0x0801, programs[2].data));
  EXPECT_NE(result.out.find("-> out/FIRST.prg"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("-> out/LAST.prg"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("-> out/GAME.prg"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("t.tap: 3 files, 0 damaged, 1 not written"), std::string::npos)
      << result.out;

  // In JSON the file is there, with the error in place of a path.
  const CommandResult json = Nastro({"extract", "t.tap", "-o", "out", "--force", "--json"});
  bool seen = false;
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["type"] != "file" || record["name"] != "GAME") continue;
    seen = true;
    EXPECT_EQ(record["output"], "");
    EXPECT_NE(record["error"].get<std::string>().find("Is a directory"), std::string::npos);
  }
  EXPECT_TRUE(seen) << json.out;
}

// In a collection, a tape whose folder holds a clashing name is refused, said, and the
// other tapes are still written.
TEST_F(StressFaults, AClashInOneTapesFolderDoesNotStopTheOtherTapes) {
  ComTape("tapes/a.tap", {Named("GAME")});
  ComTape("tapes/b.tap", {Named("OTHER")});
  fs::create_directories(Path("out/a"));
  { std::ofstream(Path("out/a/GAME.prg")) << "keep me"; }
  const CommandResult result = Nastro({"extract", "tapes", "-o", "out"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("out/a/GAME.prg: already exists"), std::string::npos) << result.err;
  EXPECT_EQ(ReadWholeFile(Path("out/a/GAME.prg")), "keep me");
  EXPECT_TRUE(fs::exists(Path("out/b/OTHER.prg"))) << result.out << result.err;
}

}  // namespace
}  // namespace nastro::test

namespace nastro::test {
namespace {

// Waits for `ready`, checking every millisecond, for at most a minute: long enough for a
// loaded machine, short enough that a broken run ends.
bool WaitFor(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the command leaves behind in `folder`: its plug-in copies and staging folders.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("nastro-plugins-") || name.starts_with(".nastro-")) {
      names.push_back(entry.path().string());
    }
  }
  return names;
}

// The built command started in `cwd` with its temporary files in `tmp`, its output
// dropped; the caller waits for it.
pid_t Start(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& tmp) {
  std::vector<std::string> words{NASTRO_COMMAND};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setenv("TMPDIR", tmp.c_str(), 1);
    unsetenv("NASTRO_PLUGIN_PATH");
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

bool Exited(pid_t child, int& status) {
  return waitpid(child, &status, WNOHANG) == child;
}

// Whether a signal sent to the process still waits to be handled.
bool SignalPending(pid_t child) {
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);) {
    if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
        line.find_first_not_of("0\t ", line.find(':') + 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class Signals : public StressFaults {
 protected:
  void SetUp() override {
    StressFaults::SetUp();
    ComTape("long.tap", BigPrograms());
    fs::create_directories(Path("tmp"));
  }

  // Starts the command and waits until its plug-in copies are on disk (or it has ended).
  pid_t StartWithCopies(const std::vector<std::string>& args, int& status, bool& ended) {
    const pid_t child = Start(args, dir(), Path("tmp"));
    EXPECT_GT(child, 0);
    ended = false;
    EXPECT_TRUE(WaitFor([&] {
      ended = ended || Exited(child, status);
      return ended || !Leftovers(Path("tmp")).empty();
    }));
    return child;
  }
};

// A command with nothing to save (info) ends at the first signal, and leaves nothing: not
// its private copies of the plug-ins either.
TEST_F(Signals, AStopSignalLeavesNoPluginCopies) {
  int status = 0;
  bool ended = false;
  const pid_t child = StartWithCopies({"info", "long.tap"}, status, ended);
  if (!ended) {
    kill(child, SIGTERM);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_EQ(Leftovers(Path("tmp")), std::vector<std::string>{});
}

// A second Ctrl-C ends extract at once, and what it had made goes with it.
TEST_F(Signals, ASecondInterruptLeavesNothingBehind) {
  int status = 0;
  bool ended = false;
  const pid_t child = StartWithCopies({"extract", "long.tap", "-o", "out"}, status, ended);
  if (!ended) {
    kill(child, SIGINT);
    // The second must come as a second, not merge with the first while it is pending.
    WaitFor([&] { return !SignalPending(child); });
    kill(child, SIGINT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_EQ(Leftovers(Path("tmp")), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(Path("out")), std::vector<std::string>{});
}

// The signal handler's removal takes a folder with everything in it, several levels deep,
// and leaves what is not listed.
TEST_F(StressFaults, TheSignalHandlerRemovesListedFoldersWhole) {
  fs::create_directories(Path("copies/lane-0/plugins"));
  fs::create_directories(Path("copies/lane-1/plugins"));
  for (const std::string name : {"copies/lane-0/a.so", "copies/lane-0/plugins/b.so",
                                 "copies/lane-1/plugins/c.so", "keep/staging", "keep/mine"}) {
    fs::create_directories(Path(name).parent_path());
    std::ofstream(Path(name)) << "bytes";
  }
  fs::create_symlink(Path("keep"), Path("copies/lane-1/link"));
  StagingRegistry::AddFolder(Path("copies"));
  StagingRegistry::Add(Path("keep/staging"));
  StagingRegistry::RemoveAllFromSignalHandler();
  StagingRegistry::Remove(Path("copies"));
  StagingRegistry::Remove(Path("keep/staging"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("copies"))));
  EXPECT_FALSE(fs::exists(Path("keep/staging")));
  EXPECT_TRUE(fs::exists(Path("keep/mine")));  // beyond a link: never followed
}

}  // namespace
}  // namespace nastro::test
