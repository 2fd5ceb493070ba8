// The nastro command end to end: the built binary run as a user would run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "exit_codes.h"
#include "extract_command.h"
#include "file_report.h"
#include "format_registry.h"
#include "plugin_harness.h"
#include "startup.h"
#include "tape_encoder.h"
#include "tape_writer.h"
#include "text_table.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using encode::Program;

using Result = CommandResult;

// Returns the file's bytes unchanged, so the `.prg` files written by the command can be compared
// with `PrgBytes` byte for byte.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  const std::string text = ReadWholeFile(path);
  return {text.begin(), text.end()};
}

// The data bytes follow `i * 31 + 7` truncated to 8 bits: byte 0 is 7, byte 1 is 38, byte 9 is 286
// - 256 = 30. A changed byte therefore differs from its neighbours, so a bad offset in the output
// shows up in the comparisons.
Program MakeProgram(uint16_t load, std::size_t size, encode::TapeName name) {
  Program program{load, {}, name};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 31 + 7));
  return program;
}

// With the default 40 bytes at $0801, a file ends at $0801 + 40 = $0829, which is the range the
// report lines below expect.
Program Named(std::string_view name, std::size_t size = 40) {
  return MakeProgram(0x0801, size, Program::MakeName(name));
}

// The name starts as all spaces and the given bytes overwrite its front; the bytes after them stay
// spaces. `std::copy` does no bounds check, so the list must not be longer than the name.
encode::TapeName RawName(std::initializer_list<uint8_t> bytes) {
  encode::TapeName name = Program::SpaceName();
  std::copy(bytes.begin(), bytes.end(), name.begin());
  return name;
}

// Lays out the file as `nastro` is expected to write it: the load address low byte first, then the
// data. For example, $0801 gives 01 08 followed by the program's bytes.
std::vector<uint8_t> PrgBytes(const Program& program) {
  std::vector<uint8_t> bytes(2 + program.data.size());
  bytes[0] = static_cast<uint8_t>(program.load_address & 0xFF);
  bytes[1] = static_cast<uint8_t>(program.load_address >> 8);
  std::copy(program.data.begin(), program.data.end(), bytes.begin() + 2);
  return bytes;
}

// The pulses of a com64 tape ending: data bytes, checksum byte, trailer bits.
constexpr std::size_t k_com64_tail_pulses = 8 + 256;

// Gives each test its own empty temporary folder. Every command runs in that folder, so relative
// tape and output paths in the arguments land there. `TearDown` removes the folder whether or not
// the test passed.
class Cli : public testing::Test {
 protected:
  // `mkdtemp` replaces the XXXXXX in place, which is why it gets the string's writable buffer. A
  // failed `ASSERT` here stops the test before anything runs in an unset folder.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nastro-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs the built binary with `m_dir` as its folder and returns its exit code, stdout and stderr
  // for the test to check.
  [[nodiscard]] Result Nastro(const std::vector<std::string>& args) const {
    return RunCommand(NASTRO_COMMAND, args, m_dir);
  }

  void Tape(const std::string& name, const std::vector<uint32_t>& cycles) const {
    encode::WriteTap(m_dir / name, cycles);
  }
  // Encodes the programs as one com64 tape. The tests that pass `--format com64` rely on this.
  void Tape(const std::string& name, const std::vector<Program>& programs) const {
    Tape(name, encode::EncodeTape("com64", programs));
  }

  // Lists only the names directly inside the folder. A folder that was never created gives an
  // empty set, so tests can check that a failed run wrote nothing and made no folder.
  [[nodiscard]] std::set<std::string> Outputs(const std::string& folder = "out") const {
    std::set<std::string> names;
    if (!fs::exists(m_dir / folder)) return names;
    for (const auto& entry : fs::directory_iterator(m_dir / folder))
      names.insert(entry.path().filename());
    return names;
  }

  fs::path m_dir;
};

TEST_F(Cli, DecodesTheBundledExample) {
  const Result result =
      Nastro({"extract", fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap", "-o", "out"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_GE(Outputs().size(), 3u);
  // ", 0 damaged" is part of the summary line, so the example tape must decode with no file
  // failing its checks.
  EXPECT_NE(result.out.find(", 0 damaged\n"), std::string::npos) << result.out;
}

TEST_F(Cli, UnreadableInputsNameTheFile) {
  fs::create_directory(m_dir / "folder.tap");
  { std::ofstream(m_dir / "empty.tap"); }
  { std::ofstream(m_dir / "text.tap") << "this is not a tape at all, just words\n"; }
  // Covers four kinds of unreadable input: a missing path, a folder, an empty file and a text
  // file. Each must fail with exit code 2, name itself on stderr and create no output folder.
  for (const std::string name : {"missing.tap", "folder.tap", "empty.tap", "text.tap"}) {
    const Result result = Nastro({"extract", name, "-o", "out"});
    EXPECT_EQ(result.code, 2) << name;
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    // A folder is a collection of tapes, which gets a total even when it holds none.
    if (name != "folder.tap") {
      EXPECT_TRUE(result.out.empty()) << result.out;
    }
    EXPECT_FALSE(fs::exists(m_dir / "out")) << name;
  }
  // One bad tape among good ones is named and fails the run, but does not cost the good
  // tapes their files.
  Tape("good.tap", std::vector<Program>{Named("GOOD")});
  // The good tape's single file is still written even though the run exits 2 because of the
  // missing tape.
  const Result mixed = Nastro({"extract", "missing.tap", "good.tap", "-o", "out"});
  EXPECT_EQ(mixed.code, 2);
  EXPECT_NE(mixed.err.find("missing.tap"), std::string::npos) << mixed.err;
  EXPECT_EQ(Outputs().size(), 1u);
}

TEST_F(Cli, BadUsageExitsWithTwo) {
  Tape("t.tap", std::vector<Program>{Named("GAME")});
  // Each case is wrong in its own way: no subcommand, an unknown subcommand, a missing tape, a
  // speed that is not a number or is out of range, an unknown format, two flags that contradict
  // each other, and `make` given a program that was never written to the folder.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"extract"},
      {"extract", "t.tap", "--speed", "fast"},
      {"extract", "t.tap", "--speed", "0"},
      {"extract", "t.tap", "--speed", "1e9"},
      {"extract", "t.tap", "--format", "nosuch"},
      {"extract", "t.tap", "--invert", "--no-invert"},
      {"make", "game.prg", "--format", "com64", "-o", "x.tap"},
  };
  for (const auto& args : cases) {
    const Result result = Nastro(args);
    EXPECT_EQ(result.code, 2) << testing::PrintToString(args) << result.err;
    EXPECT_FALSE(result.err.empty());
  }
  // None of the refused runs may have created the default output folder.
  EXPECT_TRUE(Outputs().empty());
}

// Unsafe bytes in a name become `#` and two hex digits, as the expected names show: "A/B" becomes
// "A#2FB", a NUL becomes "#00", and a leading dot becomes "#2E". The space padding after a name
// does not reach the file name. Each program has its own load address, so the byte comparison also
// proves which name went with which file.
TEST_F(Cli, NamesBecomeSafeFileNames) {
  const std::vector<Program> programs = {
      MakeProgram(0x0801, 10, Program::MakeName("A/B")),
      MakeProgram(0x0802, 11, Program::MakeName("..")),
      MakeProgram(0x0803, 12, RawName({'A', 0x00, 'B'})),
      MakeProgram(0x0804, 13, RawName({0xC1, 0xD2, 0x5F, 0x7E})),
      MakeProgram(0x0805, 14, Program::SpaceName()),
      MakeProgram(0x0806, 15, RawName({'.', 'R', 'C'})),
      MakeProgram(0x0807, 16, Program::MakeName("ROMEO & JULIET")),
  };
  // The unnamed fifth file is named after the tape and its place on it.
  const std::vector<std::string> expected = {"A#2FB.prg",         "#2E#2E.prg",   "A#00B.prg",
                                             "#C1#D2_~.prg",      "names-05.prg", "#2ERC.prg",
                                             "ROMEO & JULIET.prg"};
  // The all-space name gets "names-05": the tape's name and the file's place on it, in two digits.
  Tape("names.tap", programs);
  const Result result = Nastro({"extract", "names.tap", "-o", "out", "--format", "com64"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(Outputs(), std::set<std::string>(expected.begin(), expected.end()));
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(ReadBytes(m_dir / "out" / expected[i]), PrgBytes(programs[i])) << expected[i];
  }
}

// With `--flat`, files from both tapes share one folder. The sizes 10, 20 and 30 let the byte
// checks confirm the numbering order: both files of a.tap first, then b.tap's.
TEST_F(Cli, RepeatedNamesAreNumberedInTapeOrder) {
  const std::vector<Program> first = {Named("SAME", 10), Named("SAME", 20)};
  const std::vector<Program> second = {Named("SAME", 30)};
  Tape("a.tap", first);
  Tape("b.tap", second);
  const Result result =
      Nastro({"extract", "a.tap", "b.tap", "-o", "out", "--format", "com64", "--flat"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(Outputs(), (std::set<std::string>{"SAME.prg", "SAME~2.prg", "SAME~3.prg"}));
  EXPECT_EQ(ReadBytes(m_dir / "out" / "SAME.prg"), PrgBytes(first[0]));
  EXPECT_EQ(ReadBytes(m_dir / "out" / "SAME~2.prg"), PrgBytes(first[1]));
  EXPECT_EQ(ReadBytes(m_dir / "out" / "SAME~3.prg"), PrgBytes(second[0]));
}

TEST_F(Cli, ExistingFileIsNeverOverwrittenWithoutForce) {
  const std::vector<Program> programs = {Named("OTHER"), Named("GAME")};
  Tape("t.tap", programs);
  fs::create_directory(m_dir / "out");
  { std::ofstream(m_dir / "out" / "GAME.prg") << "keep me"; }

  // OTHER comes before GAME on the tape but is not written either. The clash is found before any
  // file is created, so a refused run leaves the folder exactly as it was.
  const Result refused = Nastro({"extract", "t.tap", "-o", "out", "--format", "com64"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("GAME.prg"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadWholeFile(m_dir / "out" / "GAME.prg"), "keep me");
  EXPECT_EQ(Outputs(), std::set<std::string>{"GAME.prg"});  // nothing else written either

  // With `--force`, GAME.prg is replaced by the decoded file, and OTHER.prg appears as well.
  const Result forced = Nastro({"extract", "t.tap", "-o", "out", "--format", "com64", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(ReadBytes(m_dir / "out" / "GAME.prg"), PrgBytes(programs[1]));
  EXPECT_EQ(Outputs(), (std::set<std::string>{"GAME.prg", "OTHER.prg"}));
}

TEST_F(Cli, DefaultOutputIsTheFolderTheCommandRanIn) {
  const Program program = Named("HERE");
  Tape("t.tap", std::vector<Program>{program});
  // With no `-o`, files go into the folder the command runs in, which here is `m_dir`.
  const Result result = Nastro({"extract", "t.tap", "--format", "com64"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(ReadBytes(m_dir / "HERE.prg"), PrgBytes(program));
}

TEST_F(Cli, TapeEndingInsideAFileGivesABadFile) {
  const Program whole = Named("WHOLE");
  const Program cut = Named("CUT", 100);
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", std::vector<Program>{whole, cut});
  // The tail holds the checksum and trailer. Removing it and 60 bytes of 8 pulses each leaves 40
  // of CUT's 100 bytes, and adding 3 back keeps 3 bits of byte 41, which cannot make a whole byte.
  cycles.resize(cycles.size() - k_com64_tail_pulses - 8 * 60 + 3);  // 40 bytes and 3 bits left
  Tape("cut.tap", cycles);
  const Result result = Nastro({"extract", "cut.tap", "-o", "out", "--format", "com64"});
  // Exit code 1 means a file was found but is damaged. The damaged file gets a ".bad.prg" name and
  // keeps only the bytes actually read.
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_EQ(Outputs(), (std::set<std::string>{"WHOLE.prg", "CUT.bad.prg"}));
  std::vector<uint8_t> expected = PrgBytes(cut);
  expected.resize(2 + 40);
  EXPECT_EQ(ReadBytes(m_dir / "out" / "CUT.bad.prg"), expected);
  EXPECT_NE(result.out.find("truncated"), std::string::npos) << result.out;
}

TEST_F(Cli, ChecksumErrorGivesABadFileWithEveryByte) {
  const Program program = Named("SUM", 50);
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", std::vector<Program>{program});
  // If the pulse is a zero it becomes a one, and anything else becomes a zero, so the checksum no
  // longer matches.
  uint32_t& bit = cycles[cycles.size() - k_com64_tail_pulses - 1];  // last bit of the last byte
  bit = bit == KnownFormat("com64").bits.zero_cycles ? KnownFormat("com64").bits.one_cycles
                                                     : KnownFormat("com64").bits.zero_cycles;
  Tape("sum.tap", cycles);
  const Result result = Nastro({"extract", "sum.tap", "-o", "out", "--format", "com64", "-v"});
  EXPECT_EQ(result.code, 1) << result.err;
  std::vector<uint8_t> expected = PrgBytes(program);
  // The test expects the last pulse to carry the lowest bit of the last byte. The bad file should
  // therefore hold every byte as read, with the last one differing from the program by 1.
  expected.back() ^= 1;
  EXPECT_EQ(ReadBytes(m_dir / "out" / "SUM.bad.prg"), expected);
  EXPECT_NE(result.out.find("checksum error"), std::string::npos) << result.out;
  // With `-v`, the plug-in's own reports are printed too. Its "Checksum error!" line appears
  // alongside the report's status word.
  EXPECT_NE(result.out.find("Checksum error!"), std::string::npos) << result.out;
}

TEST_F(Cli, JsonLinesCarryEveryField) {
  const std::vector<Program> programs = {MakeProgram(0x0801, 703, Program::MakeName("FIRST")),
                                         MakeProgram(0xC000, 16, RawName({0x93, 'X'}))};
  Tape("t.tap", programs);
  // `--json` prints one JSON object per line: one per file in tape order, then one line summing up
  // the tape.
  const Result result = Nastro({"extract", "t.tap", "-o", "out", "--format", "com64", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  std::vector<nlohmann::json> lines;
  std::size_t begin = 0;
  // `end` gets its value in the loop condition before it is first used. Any text after the last
  // newline would not be parsed.
  for (std::size_t end; (end = result.out.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    lines.push_back(nlohmann::json::parse(result.out.substr(begin, end - begin)));
  }
  ASSERT_EQ(lines.size(), 3u) << result.out;
  const nlohmann::json& tape = lines[2];
  EXPECT_EQ(tape["type"], "tape");
  EXPECT_EQ(tape["tape"], "t.tap");
  EXPECT_EQ(tape["status"], "read");
  EXPECT_EQ(tape["container"], "TAP");
  EXPECT_EQ(tape["files"], 2);
  EXPECT_EQ(tape["damaged"], 0);
  const nlohmann::json& first = lines[0];
  EXPECT_EQ(first["type"], "file");
  EXPECT_EQ(first["tape"], "t.tap");
  EXPECT_EQ(first["format"], "com64");
  EXPECT_EQ(first["plugin"], "tl_birch.so");
  EXPECT_EQ(first["name"], "FIRST");
  EXPECT_EQ(first["start"], 0x0801);
  // 0x0801 + 703 is 2049 + 703 = 2752, which is 0x0AC0. That is the "$0AC0" the `range` field must
  // show.
  EXPECT_EQ(first["end"], 0x0801 + 703);
  EXPECT_EQ(first["range"], "$0801-$0AC0");
  EXPECT_EQ(first["size"], 703);
  EXPECT_EQ(first["status"], "ok");
  EXPECT_EQ(first["output"], "out/FIRST.prg");
  EXPECT_GE(first["position"].get<double>(), 0);
  EXPECT_EQ(first["reports"].back()["text"], "Successful");
  EXPECT_EQ(first["reports"][1]["text"], "Start address:");
  EXPECT_EQ(first["reports"][1]["value"], 0x0801);
  const nlohmann::json& second = lines[1];
  // The name byte 0x93 is escaped the same way as in file names, both in the `name` field and in
  // the plug-in's "Found" report.
  EXPECT_EQ(second["name"], "#93X");
  EXPECT_EQ(second["reports"][0]["text"], "Found #93X              ");
  EXPECT_GT(second["position"].get<double>(), first["position"].get<double>());
}

// Every help names the formats it takes and shows an example.
TEST_F(Cli, HelpNamesTheFormatsAndGivesExamples) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"extract", "--help"}, {"make", "--help"}, {"info", "--help"}};
  for (const auto& args : helps) {
    const Result result = Nastro(args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << result.out;
    // `info` is exempt from naming the formats; only its "Example" is checked.
    if (args[0] == "info") continue;
    for (const FormatInfo& format : k_formats) {
      EXPECT_NE(result.out.find(std::string(format.name)), std::string::npos)
          << testing::PrintToString(args) << result.out;
    }
  }
  const Result version = Nastro({"--version"});
  EXPECT_EQ(version.code, 0);
  // `--version` names the plug-in files it loaded.
  EXPECT_NE(version.out.find("tl_birch.so"), std::string::npos) << version.out;
}

// -v and -q work before or after the subcommand; the default is one line per file.
TEST_F(Cli, VerbosityChoosesWhatIsPrinted) {
  Tape("t.tap", std::vector<Program>{Named("FIRST"), Named("SECOND")});
  struct Case {
    std::vector<std::string> flags;
    std::size_t lines;    // on stdout
    bool plugin_reports;  // "Start address: $0801"
  };
  // The default output has one line per file plus one more: 3 lines for the 2 files. A case whose
  // last flag is "BEFORE" is a marker, not an argument.
  const std::vector<Case> cases = {
      {{}, 3, false},
      {{"-v"}, 11, true},
      {{"--verbose", "BEFORE"}, 11, true},
      {{"-q"}, 0, false},
      {{"--quiet", "BEFORE"}, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"extract", "t.tap", "-o", "out", "--force", "-f", "com64"};
    // The marker's flag goes before `extract` and "BEFORE" itself is dropped. The other flags are
    // appended after the subcommand's arguments.
    if (!c.flags.empty() && c.flags.back() == "BEFORE") {
      args.insert(args.begin(), c.flags.front());
    } else {
      args.insert(args.end(), c.flags.begin(), c.flags.end());
    }
    const Result result = Nastro(args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')),
              c.lines)
        << testing::PrintToString(args) << result.out;
    EXPECT_EQ(result.out.find("Start address: $0801") != std::string::npos, c.plugin_reports)
        << result.out;
    // No case may print anything on stderr, including `-q`.
    EXPECT_EQ(result.err, "");
  }
  const Result line = Nastro({"extract", "t.tap", "-o", "out", "--force", "-f", "com64"});
  EXPECT_NE(line.out.find("com64      \"FIRST\"            $0801-$0829     40 bytes  at 0:00.0  "
                          "ok          -> out/FIRST.prg\n"),
            std::string::npos)
      << line.out;
  // `-q` and `-v` together are a usage error.
  EXPECT_EQ(Nastro({"-q", "-v", "formats"}).code, 2);
}

// A usage error is one line that starts "nastro: " and says what was wrong, then a pointer
// to the help: never CLI11's bare text, never a page of help.
TEST_F(Cli, UsageErrorsSayWhatWasWrongInALine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  };
  const std::string list_hint = "`nastro help` lists the subcommands\n";
  // Errors about the top-level command end with the hint for listing subcommands. An error in one
  // subcommand's arguments points to that subcommand's help instead.
  const std::vector<Case> cases = {
      {{},
       "nastro: a subcommand is needed: extract, record, info, make, tap, formats, serve, help\n",
       list_hint},
      {{"extrct", "t.tap"},
       "nastro: extrct is not a subcommand; did you mean extract?\n",
       list_hint},
      {{"Fromats"}, "nastro: Fromats is not a subcommand; did you mean formats?\n", list_hint},
      {{"frobnicate"}, "nastro: frobnicate is not a subcommand\n", list_hint},
      {{"t.tap"},
       "nastro: t.tap is not a subcommand; to decode a tape: nastro extract t.tap\n",
       list_hint},
      {{"-x"}, "nastro: -x is not an option of nastro\n", list_hint},
      {{"help", "nosuch"}, "nastro: nosuch is not a subcommand\n", list_hint},
      {{"extract"}, "nastro: TAPE is required\n", "`nastro help extract` shows its options\n"},
      {{"tap", "t.tap", "-o", "x.tap", "--bogus"},
       "nastro: The following argument was not expected: --bogus\n",
       "`nastro help tap` shows its options\n"},
  };
  for (const Case& c : cases) {
    const Result result = Nastro(c.args);
    EXPECT_EQ(result.code, 2) << testing::PrintToString(c.args);
    // stderr must be exactly the one-line message followed by the hint, and stdout must stay
    // empty.
    EXPECT_EQ(result.err, c.message + c.hint) << testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
  }
}

// `nastro help` is --help; `nastro help SUBCOMMAND` is that subcommand's --help.
TEST_F(Cli, HelpSubcommandGivesTheHelpAsked) {
  const Result top = Nastro({"--help"});
  ASSERT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("Usage: nastro [OPTIONS] SUBCOMMAND"), std::string::npos) << top.out;
  // `nastro help` with no name must print exactly what `--help` prints.
  EXPECT_EQ(Nastro({"help"}).out, top.out);
  for (const std::string subcommand : {"extract", "info", "make", "tap", "formats", "serve"}) {
    const Result own = Nastro({subcommand, "--help"});
    // `-q` is given here to show it does not silence the help that was asked for.
    const Result asked = Nastro({"-q", "help", subcommand});
    EXPECT_EQ(asked.code, 0) << subcommand << asked.err;
    EXPECT_EQ(asked.out, own.out) << subcommand;
    EXPECT_NE(asked.out.find("Usage: nastro " + subcommand + " "), std::string::npos) << asked.out;
  }
}

// The subcommands as the parser lists them in the top-level help.
std::vector<std::string> SubcommandsListed(const std::string& help) {
  std::vector<std::string> names;
  // The text starts at the "Subcommands:" heading. Listing lines follow it until the first blank
  // line.
  std::istringstream lines(help.substr(help.find("\nSubcommands:\n") + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && !line.empty()) {
    // Each listing line is indented two spaces and the name runs to the next space; for example, "
    // extract  …" gives "extract". A line with no space after the name gives the rest of that
    // line.
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

// The man page: one section per subcommand the parser has, examples one command to a line,
// and nothing of the machine it was built on.
TEST_F(Cli, ManPageHasASectionPerSubcommand) {
  // The man page is only checked when the build produced one; otherwise the test is skipped, not
  // failed.
  if (!fs::exists(NASTRO_MAN_PAGE)) GTEST_SKIP() << "no man page built (help2man missing)";
  const std::string page = ReadWholeFile(NASTRO_MAN_PAGE);
  const std::vector<std::string> subcommands = SubcommandsListed(Nastro({"--help"}).out);
  ASSERT_GE(subcommands.size(), 7u);
  std::size_t sections = 0;
  // `++at` moves past each match so the next search cannot find the same section heading again.
  for (std::size_t at = 0; (at = page.find(".SS \"nastro ", at)) != std::string::npos; ++at)
    ++sections;
  EXPECT_EQ(sections, subcommands.size());
  for (const std::string& name : subcommands) {
    EXPECT_NE(page.find(".SS \"nastro " + name + "\"\n"), std::string::npos) << name;
  }
  EXPECT_EQ(page.find("nastro nastro"), std::string::npos);
  // Neither the folder the binary was built in nor the source folder may appear anywhere in the
  // page.
  EXPECT_EQ(page.find(fs::path(NASTRO_COMMAND).parent_path().string()), std::string::npos);
  EXPECT_EQ(page.find(NASTRO_SOURCE_DIR), std::string::npos);
  const std::size_t examples = page.find(".SH EXAMPLES\n");
  ASSERT_NE(examples, std::string::npos);
  // The search runs from the EXAMPLES heading to the end of the page. Every line there that
  // mentions "nastro " must start with it and contain it only once, so there is one command per
  // line.
  std::istringstream lines(page.substr(examples));
  std::size_t commands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("nastro ") == std::string::npos) continue;
    EXPECT_TRUE(line.starts_with("nastro ")) << line;
    EXPECT_EQ(line.find("nastro ", 1), std::string::npos) << line;
    ++commands;
  }
  EXPECT_GE(commands, 5u);
}

// -q leaves only errors: tap's report and --image's line are not printed.
TEST_F(Cli, QuietIsQuietForEverySubcommand) {
  Tape("t.tap", std::vector<Program>{Named("GAME")});
  // The runs depend on their order: the first `extract` writes out/GAME.prg, which the `make` run
  // reads later.
  const std::vector<std::vector<std::string>> runs = {
      {"extract", "t.tap", "-o", "out", "--image", "games.d64", "-q"},
      {"-q", "tap", "t.tap", "-o", "copy.tap"},
      {"tap", "t.tap", "-o", "clean.tap", "--clean", "-q"},
      {"make", "out/GAME.prg", "-f", "com64", "-o", "made.tap", "-q"},
  };
  for (const auto& args : runs) {
    const Result quiet = Nastro(args);
    EXPECT_EQ(quiet.code, 0) << testing::PrintToString(args) << quiet.err;
    EXPECT_EQ(quiet.out, "") << testing::PrintToString(args);
    EXPECT_EQ(quiet.err, "") << testing::PrintToString(args);
  }
  // Quiet runs still do their work: the image and the cleaned tape exist.
  EXPECT_TRUE(fs::exists(m_dir / "games.d64"));
  EXPECT_TRUE(fs::exists(m_dir / "clean.tap"));
  // Not quiet, each says what it wrote.
  const Result told = Nastro({"tap", "t.tap", "-o", "told.tap"});
  EXPECT_NE(told.out.find("told.tap: "), std::string::npos) << told.out;
  const Result image = Nastro({"extract", "t.tap", "-o", "out2", "--image", "again.t64"});
  EXPECT_NE(image.out.find("again.t64: T64 image, 1 file"), std::string::npos) << image.out;
}

// `info -` reads the tape from standard input, as extract and tap do.
TEST_F(Cli, InfoReadsStandardInput) {
  Tape("t.tap", std::vector<Program>{Named("PIPED")});
  const Result named = Nastro({"info", "t.tap", "--files"});
  ASSERT_EQ(named.code, 0) << named.err;
  // The fifth argument feeds the tape file to the command's standard input.
  const Result piped =
      RunCommand(NASTRO_COMMAND, {"info", "-", "--files"}, m_dir, {}, m_dir / "t.tap");
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_TRUE(piped.out.starts_with("standard input\n")) << piped.out;
  // The same report but for the name at its top.
  EXPECT_EQ(piped.out.substr(piped.out.find('\n')), named.out.substr(named.out.find('\n')));
  EXPECT_NE(piped.out.find("\"PIPED\""), std::string::npos) << piped.out;

  { std::ofstream(m_dir / "words.txt") << "not a tape\n"; }
  const Result bad = RunCommand(NASTRO_COMMAND, {"info", "-"}, m_dir, {}, m_dir / "words.txt");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("nastro: standard input: "), std::string::npos) << bad.err;
  // The error names "standard input" and not any path the command may have used to open it.
  EXPECT_EQ(bad.err.find("/proc/"), std::string::npos) << bad.err;
}

// A tape's report lines keep their columns whatever a file brings: a speed note, a time
// past ten minutes, a name of escaped bytes, a long status.
TEST(FileReport, LinesOfATapeStayInColumns) {
  // Truncated files get 20 of their 40 bytes, so their status carries a count.
  const auto file = [](std::string format, encode::TapeName name, double position, double speed,
                       FileStatus status) {
    FoundFile found;
    found.format = std::move(format);
    found.name = name;
    found.start = 0x0801;
    found.end = 0x0829;
    found.data.assign(status == FileStatus::Truncated ? 20 : 40, 0);
    found.position_seconds = position;
    found.speed = speed;
    found.status = status;
    return found;
  };
  const std::vector<FoundFile> files = {
      file("com64", Program::MakeName("PLAIN"), 1, 1.0, FileStatus::Ok),
      file("com64", Program::MakeName("FAST"), 12, 1.25, FileStatus::Ok),
      file("chiocciola", Program::MakeName("LATE"), 754.3, 1.0, FileStatus::Unverified),
      file("com64", RawName({0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9}), 800, 1.0,
           FileStatus::Ok),
      file("standard", Program::MakeName("CUT"), 900, 0.875, FileStatus::Truncated),
  };
  const cli::TextColumns columns = cli::ColumnsFor(files);
  // Each set gathers where one column's marker falls in every line. A set with exactly one element
  // means the column starts at the same place in all five lines. Speeds are only gathered for
  // files with a speed note.
  std::set<std::size_t> ranges, sizes, positions, speeds, statuses, outputs;
  std::string lines;
  for (const FoundFile& found : files) {
    const std::string line = cli::TextLine({found, "t.tap", "out/x.prg"}, columns);
    lines += line;
    ranges.insert(line.find("$0801"));
    sizes.insert(line.find(" bytes"));
    positions.insert(line.find(" at "));
    if (found.speed != 1.0) speeds.insert(line.find("(speed"));
    statuses.insert(line.find(cli::StatusDetail(found)));
    outputs.insert(line.find(" -> "));
  }
  for (const auto* column : {&ranges, &sizes, &positions, &speeds, &statuses, &outputs}) {
    EXPECT_EQ(column->size(), 1u) << lines;
  }
  // Lines without a speed note or long fields keep the short layout.
  EXPECT_EQ(
      cli::TextLine({files[0], "t.tap", "out/x.prg"}, cli::ColumnsFor(std::span(files).first(1))),
      "com64      \"PLAIN\"            $0801-$0829     40 bytes  at 0:01.0  ok          -> "
      "out/x.prg\n");
}

// info's tables: each column as wide as its widest cell, numbers to the right, and no
// padding after the last column.
TEST(TextTable, ColumnsAreAsWideAsTheirWidestCell) {
  using Align = cli::TextTable::Align;
  // The first column is aligned right and the others left.
  cli::TextTable table({Align::Right, Align::Left, Align::Left});
  table.Add({"#", "name", "status"});
  table.Add({"1", "\"A\"", "ok"});
  table.Add({"10", "\"#C1#C2#C3 LONG NAME\"", "truncated (9 of 20 bytes)"});
  table.Add({"11", "(no name)"});
  // The widest number, "10", makes the first column two wide, hence " #" and " 1". The short last
  // row ends right after its last cell.
  EXPECT_EQ(table.Text(),
            " #  name                   status\n"
            " 1  \"A\"                    ok\n"
            "10  \"#C1#C2#C3 LONG NAME\"  truncated (9 of 20 bytes)\n"
            "11  (no name)\n");
}

// Format lists take any case and spaces after the commas; an empty one is refused.
TEST_F(Cli, FormatListsAreCheckedByName) {
  Tape("t.tap", std::vector<Program>{Named("GAME")});
  // "Com64" in mixed case and the space after the comma are both accepted.
  const Result spaced = Nastro({"extract", "t.tap", "-o", "a", "-f", "Com64, standard"});
  EXPECT_EQ(spaced.code, 0) << spaced.err;
  EXPECT_EQ(Outputs("a"), std::set<std::string>{"GAME.prg"});
  // An empty list, a list of only a space, and an unknown name are all refused. Each error names
  // `--format`.
  for (const std::string bad : {"", " ", "turbo"}) {
    const Result refused = Nastro({"extract", "t.tap", "-o", "b", "-f", bad});
    EXPECT_EQ(refused.code, 2) << "'" << bad << "'";
    EXPECT_NE(refused.err.find("--format"), std::string::npos) << refused.err;
  }
  EXPECT_TRUE(Outputs("b").empty());
}

// A program given to extract is named for what it is, with the command that takes it.
TEST_F(Cli, ExtractOnAProgramPointsToMake) {
  const Program program = Named("GAME");
  const std::vector<uint8_t> bytes = PrgBytes(program);
  std::ofstream(m_dir / "game.prg", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const Result result = Nastro({"extract", "game.prg", "-o", "out"});
  EXPECT_EQ(result.code, 2);
  // The message gives the load address and the size (40 bytes) read from the file's first two
  // bytes and the rest.
  EXPECT_NE(result.err.find("game.prg: a C64 program (.prg: load address $0801, 40 bytes), not a "
                            "tape; `nastro make` puts programs onto a tape"),
            std::string::npos)
      << result.err;
}

TEST_F(Cli, FormatsListsThePlugins) {
  const Result result = Nastro({"formats"});
  ASSERT_EQ(result.code, 0) << result.err;
  // Every plug-in built with the tests must be listed by its file name.
  for (const std::string built : {"tl_birch"}) {
    EXPECT_NE(result.out.find(built + ".so"), std::string::npos) << result.out;
  }
  EXPECT_NE(result.out.find("com64"), std::string::npos);
  EXPECT_NE(result.out.find("Com 64"), std::string::npos);
}

// --plugins names the folder, as its plugins/ folder or the one that holds it, and then
// nothing else is looked at.
TEST_F(Cli, PluginsComeFromTheFolderNamed) {
  fs::create_directories(m_dir / "kit" / "plugins");
  fs::copy_file(PluginPath("tl_birch"), m_dir / "kit" / "plugins" / "tl_birch.so");
  for (const std::string folder : {"kit", "kit/plugins"}) {
    const Result formats = Nastro({"--plugins", folder, "formats"});
    ASSERT_EQ(formats.code, 0) << formats.err;
    // Only the copied library is loaded from either spelling of the folder. So "standard", which
    // it does not provide, is absent, showing nothing outside the named folder was read.
    EXPECT_NE(formats.out.find("com64"), std::string::npos) << formats.out;
    EXPECT_EQ(formats.out.find("standard"), std::string::npos) << formats.out;
  }
  EXPECT_EQ(Nastro({"--plugins", "missing", "formats"}).code, 2);
}

// An installed layout, bin/nastro and lib/nastro/plugins/, with a plug-in the host has
// never heard of, run from a folder that has a plugins/ folder of its own.
TEST_F(Cli, FindsPluginsBesideItselfOnly) {
  fs::create_directories(m_dir / "inst" / "bin");
  fs::create_directories(m_dir / "inst" / "lib" / "nastro" / "plugins");
  fs::copy_file(NASTRO_COMMAND, m_dir / "inst" / "bin" / "nastro");
  // `owner_all` makes the copied binary runnable.
  fs::permissions(m_dir / "inst" / "bin" / "nastro", fs::perms::owner_all);
  // Renamed to tl_foo.so, the library shows up as the format "foo". The host takes the name from
  // the file and has no list of its own.
  fs::copy_file(PluginPath("tl_birch"),
                m_dir / "inst" / "lib" / "nastro" / "plugins" / "tl_foo.so");
  fs::create_directories(m_dir / "work" / "plugins");
  { std::ofstream(m_dir / "work" / "plugins" / "tl_stray.so") << "not a library"; }

  const fs::path command = m_dir / "inst" / "bin" / "nastro";
  const Result formats = RunCommand(command, {"formats"}, m_dir / "work");
  ASSERT_EQ(formats.code, 0) << formats.err;
  // The library in work/plugins/, the folder the command runs in, is not a library at all. It must
  // be neither listed nor complained about.
  EXPECT_NE(formats.out.find("foo "), std::string::npos) << formats.out;
  EXPECT_NE(formats.out.find("tl_foo.so"), std::string::npos);
  EXPECT_EQ(formats.out.find("stray"), std::string::npos) << formats.out;
  EXPECT_TRUE(formats.err.empty()) << formats.err;

  // Relative paths still mean the user's folder after the command has moved into its own.
  const Program program = Named("INSTALLED");
  encode::WriteTap(m_dir / "work" / "t.tap",
                   encode::EncodeTape("com64", std::vector<Program>{program}));
  const Result extract =
      RunCommand(command, {"extract", "t.tap", "-o", "out", "--format", "foo"}, m_dir / "work");
  ASSERT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(ReadBytes(m_dir / "work" / "out" / "INSTALLED.prg"), PrgBytes(program));

  // With the lib folder gone, the command must fail and not fall back to the plugins/ folder in
  // its working folder.
  fs::remove_all(m_dir / "inst" / "lib");
  const Result none = RunCommand(command, {"extract", "t.tap", "-o", "out2"}, m_dir / "work");
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no plug-ins found"), std::string::npos) << none.err;
}

struct SpeedCase {
  const char* format;
  double speed;
};

// Runs the same tape through automatic speed and through a fixed speed, and compares what each
// wrote.
class CliSpeed : public Cli, public testing::WithParamInterface<SpeedCase> {
 protected:
  // The .prg files written, by content: nameless formats name their files after the tape.
  [[nodiscard]] std::multiset<std::vector<uint8_t>> OutputContents(
      const std::string& folder) const {
    // Files are compared by content because names may differ. A multiset keeps two identical files
    // apart.
    std::multiset<std::vector<uint8_t>> contents;
    for (const std::string& name : Outputs(folder))
      contents.insert(ReadBytes(m_dir / folder / name));
    return contents;
  }
};

TEST_P(CliSpeed, AutoSpeedDecodesATapeRecordedOffSpeed) {
  const auto [format, speed] = GetParam();
  const std::vector<Program> programs = {Named("FIRST", 300), Named("SECOND", 64)};
  std::vector<uint32_t> cycles = encode::EncodeTape(format, programs);
  // Scales every pulse by `speed` and rounds, as a tape played slower (0.6) or faster (1.4) would
  // give.
  for (uint32_t& length : cycles) length = static_cast<uint32_t>(std::lround(length * speed));
  Tape("speed.tap", cycles);
  const std::multiset<std::vector<uint8_t>> expected = {PrgBytes(programs[0]),
                                                        PrgBytes(programs[1])};

  const Result result =
      Nastro({"extract", "speed.tap", "-o", "out", "--format", format, "--speed", "auto"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(OutputContents("out"), expected) << result.out;

  // A fixed speed of 1/speed undoes the scaling. `std::to_string` prints six decimals, so 1.4
  // gives "0.714286" and 0.6 gives "1.666667".
  const Result fixed = Nastro({"extract", "speed.tap", "-o", "fixed", "--format", format, "--speed",
                               std::to_string(1 / speed)});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(OutputContents("fixed"), expected) << fixed.out;
}

// Speed calibration is the default; --speed 1 reads the tape only as recorded.
TEST_F(Cli, AComTapeOffSpeedDecodesByDefaultAndNotAsRecorded) {
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", std::vector<Program>{Named("SLOW")});
  for (uint32_t& length : cycles) length = static_cast<uint32_t>(std::lround(length * 1.4));
  Tape("speed.tap", cycles);
  const Result nominal =
      Nastro({"extract", "speed.tap", "-o", "plain", "--format", "com64", "--speed", "1"});
  // Exit code 3 means the tape was read but held no file. At 1.4 times the length, the com64
  // pulses are not read as recorded.
  EXPECT_EQ(nominal.code, 3) << nominal.err;
  EXPECT_NE(nominal.out.find("speed.tap: no files found"), std::string::npos) << nominal.out;
  EXPECT_TRUE(Outputs("plain").empty());
  const Result automatic = Nastro({"extract", "speed.tap", "-o", "auto", "--format", "com64"});
  EXPECT_EQ(automatic.code, 0) << automatic.err;
  EXPECT_EQ(Outputs("auto").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, CliSpeed,
                         testing::Values(SpeedCase{"com64", 0.6}, SpeedCase{"com64", 1.4},
                                         SpeedCase{"magnifici", 0.6}, SpeedCase{"magnifici", 1.4},
                                         SpeedCase{"poke", 0.6}, SpeedCase{"poke", 1.4},
                                         SpeedCase{"chiocciola", 0.6}, SpeedCase{"chiocciola", 1.4},
                                         SpeedCase{"standard", 0.6}, SpeedCase{"standard", 1.4}),
                         [](const testing::TestParamInfo<SpeedCase>& param_info) {
                           // Test names read like "com64_at_140". The speed times 100 is cut to a
                           // whole number.
                           return std::string(param_info.param.format) + "_at_" +
                                  std::to_string(static_cast<int>(param_info.param.speed * 100));
                         });

// In-process: Ctrl-C before the scan leaves nothing half done and exits with 130.
TEST_F(Cli, InterruptExitsWith130) {
  Tape("t.tap", std::vector<Program>{Named("GAME")});
  // Raising SIGINT after the handler is installed only sets the flag, so the test process goes on
  // to the extraction.
  cli::InstallInterruptHandler();
  std::raise(SIGINT);
  ASSERT_TRUE(cli::InterruptFlag().load());

  cli::ExtractOptions options;
  options.tapes = {m_dir / "t.tap"};
  options.tape_labels = {"t.tap"};
  options.output_dir = m_dir / "out";
  options.formats = {"com64"};
  // The plug-in root is the folder two levels above the tl_birch library, as the fixtures above
  // also use.
  const cli::PluginPlace place{{}, PluginPath("tl_birch").parent_path().parent_path()};
  // The flag is already set, so `RunExtract` must stop with the interrupt code before writing any
  // file.
  EXPECT_EQ(cli::RunExtract(options, place), cli::k_exit_interrupted);
  EXPECT_TRUE(Outputs().empty());
}

}  // namespace
}  // namespace nastro::test
