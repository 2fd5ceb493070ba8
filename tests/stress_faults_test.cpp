// The command under stress: outputs that are symbolic links, a standard output that is
// full or closed, writes that fail part-way, and signals that come twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "nastro_command_test_support.h"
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
  std::vector<Program> programs;
  for (uint8_t i = 0; i < 5; ++i) programs.push_back(Named("BIG" + std::to_string(i), 60000, i));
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
