// `nastro make` refuses what cannot go on a tape, before writing anything, and never
// replaces a tape unasked.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "nastro_command_test_support.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// A fixture that fills the scratch folder in SetUp with the inputs that the refusal cases and the
// other `make` tests name.
class MakeCommand : public NastroCommandTest {
 protected:
  void SetUp() override {
    NastroCommandTest::SetUp();
    WriteFile("good.prg", PrgBytes(0x0801, PatternBytes(64, 1)));
    WriteFile("empty.prg", {});
    WriteFile("one_byte.prg", {0x01});
    // These two bytes are the load address alone, which NoProgramBytes expects to be refused for
    // holding no program bytes.
    WriteFile("address_only.prg", {0x01, 0x08});
    // This is 0x10000 = 65536 bytes, one more than the 65535 that MoreThanATapeFileHolds expects a
    // tape file to hold.
    WriteFile("huge.prg", PrgBytes(0x0000, std::vector<uint8_t>(0x10000, 0xEA)));
    // Here 0xFF00 + 0x200 = 0x10100, which passes 0xFFFF; StandardCannotWrap expects this input to
    // be refused for the standard format.
    WriteFile("wraps.prg", PrgBytes(0xFF00, PatternBytes(0x200, 2)));
    // Tapes, known by their content whatever their name.
    const std::vector<encode::Program> programs = {{0x0801, PatternBytes(8, 4), {}}};
    // A real TAP tape, given to `make` as if it were a program by the TapAsProgram case.
    encode::WriteTap(Path("tape.tap"), encode::EncodeTape("poke", programs));
    // A WAV tape saved under a .prg name, so AudioNamedAsProgram can only be refused by its
    // content.
    encode::WriteAudio(Path("sound.prg"), encode::EncodeTape("poke", programs), {});
  }

  // Every file in the scratch folder, so a test can see that nothing was left behind.
  [[nodiscard]] std::vector<std::string> Files() const {
    // The names are sorted so that two listings compare equal whatever order the directory
    // iterator yields.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// One refusal case. `label` names the test instance, `args` follow "make" on the command line, and
// `message` must occur somewhere in stderr.
struct Refusal {
  const char* label;
  std::vector<std::string> args;
  const char* message;  // part of what stderr says
};

// gtest uses this to print a failing parameter by its label instead of its raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.label;
}

// Parameterised on the MakeCommand fixture, so every refusal runs against the files that SetUp
// writes.
class MakeRefuses : public MakeCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MakeRefuses, WithExitCodeTwoAndNoOutput) {
  const Refusal& refusal = GetParam();
  // The listing is taken before the run and compared after it, so any file the refused command
  // left, even an empty or partial output, fails the test.
  const std::vector<std::string> before = Files();
  std::vector<std::string> args{"make"};
  args.insert(args.end(), refusal.args.begin(), refusal.args.end());
  const CommandResult result = Nastro(args);
  // A refusal exits with 2 and prints nothing on stdout.
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Files(), before);
}

// In OneBadAmongGood a single bad input among good ones must still refuse the whole command.
// NameForSeveral refuses --name whenever more than one program is given.
const Refusal k_refusals[] = {
    {"EmptyFile",
     {"empty.prg", "-f", "com64", "-o", "t.tap"},
     "empty.prg: is 0 bytes long, too short"},
    {"OneByte",
     {"one_byte.prg", "-f", "com64", "-o", "t.tap"},
     "one_byte.prg: is 1 bytes long, too short"},
    {"NoProgramBytes",
     {"address_only.prg", "-f", "poke", "-o", "t.tap"},
     "address_only.prg: holds a load address but no program bytes"},
    {"MissingFile", {"missing.prg", "-f", "com64", "-o", "t.tap"}, "missing.prg: cannot read"},
    {"Folder", {".", "-f", "com64", "-o", "t.tap"}, ".: is a folder"},
    {"MoreThanATapeFileHolds",
     {"huge.prg", "-f", "magnifici", "-o", "t.wav"},
     "huge.prg: holds more than 65535 program bytes"},
    {"StandardCannotWrap",
     {"wraps.prg", "-f", "standard", "-o", "t.tap"},
     "wraps.prg: $FF00 + 512 bytes runs past $FFFF; standard tapes cannot wrap"},
    {"OneBadAmongGood", {"good.prg", "empty.prg", "-f", "com64", "-o", "t.flac"}, "empty.prg:"},
    {"NameTooLong",
     {"good.prg", "-f", "com64", "-o", "t.tap", "--name", "SEVENTEEN LETTERS"},
     "is 17 bytes long; a tape name holds at most 16"},
    {"NameWithArrow",
     {"good.prg", "-f", "standard", "-o", "t.tap", "--name", "MY_GAME"},
     "holds the byte 0x5F"},
    {"NameNotAscii",
     {"good.prg", "-f", "chiocciola", "-o", "t.tap", "--name", "CAF\xC3\xA9"},
     "holds the byte 0xC3"},
    {"NameOnNamelessPoke",
     {"good.prg", "-f", "poke", "-o", "t.tap", "--name", "X"},
     "poke tapes carry no name"},
    {"NameOnNamelessMagnifici",
     {"good.prg", "-f", "magnifici", "-o", "t.tap", "--name", "X"},
     "magnifici tapes carry no name"},
    {"NameForSeveral",
     {"good.prg", "wraps.prg", "-f", "com64", "-o", "t.tap", "--name", "X"},
     "--name names a tape's only program"},
    {"TapAsProgram",
     {"good.prg", "tape.tap", "-f", "com64", "-o", "t.wav"},
     "tape.tap: is a TAP tape, not a .prg file; to take the programs off it: nastro extract "
     "tape.tap"},
    {"AudioNamedAsProgram",
     {"sound.prg", "-f", "com64", "-o", "t.tap"},
     "sound.prg: is a WAV audio tape"},
    {"UnknownFormat",
     {"good.prg", "-f", "turbo", "-o", "t.tap"},
     // The list that follows is the registry's, which grows with every format.
     "--format: turbo not in {com64,magnifici,poke,chiocciola,standard,"},
    {"UnknownMedium",
     {"good.prg", "-f", "com64", "-o", "t.mp3"},
     "t.mp3: the output must end in .tap, .wav or .flac"},
    {"RateOnTap",
     {"good.prg", "-f", "com64", "-o", "t.tap", "--rate", "48000"},
     "--rate and --wave apply to audio"},
    {"UnknownWave",
     {"good.prg", "-f", "com64", "-o", "t.wav", "--wave", "triangle"},
     "--wave: triangle not in {square,rounded}"},
    {"RateTooLow",
     {"good.prg", "-f", "com64", "-o", "t.wav", "--rate", "100"},
     "--rate: Value 100 not in range 8000 to 192000"},
    {"NoSuchFolder",
     {"good.prg", "-f", "com64", "-o", "nowhere/t.tap"},
     "nowhere/t.tap: the folder nowhere does not exist"},
};

// Instances are named by label, so each one reads like Make/MakeRefuses.EmptyFile.
INSTANTIATE_TEST_SUITE_P(Make, MakeRefuses, ::testing::ValuesIn(k_refusals),
                         [](const ::testing::TestParamInfo<Refusal>& refusal_info) {
                           return std::string(refusal_info.param.label);
                         });

TEST_F(MakeCommand, KeepsAnExistingTapeUnlessForced) {
  const std::vector<uint8_t> old_tape{'o', 'l', 'd'};
  // A three-byte file stands in the output's place; without --force it must keep exactly these
  // bytes.
  WriteFile("t.tap", old_tape);
  const CommandResult refused = Nastro({"make", "good.prg", "-f", "com64", "-o", "t.tap"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("t.tap: already exists (use --force to overwrite)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFileBytes(Path("t.tap")), old_tape);

  const CommandResult forced =
      Nastro({"make", "good.prg", "-f", "com64", "-o", "t.tap", "--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  // The forced tape is read back with extract. Its one file must match good.prg byte for byte,
  // load address included.
  const auto files = Extract("t.tap", "out", {"--format", "com64"});
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(ReadFileBytes(Path(files[0]["output"].get<std::string>())),
            ReadFileBytes(Path("good.prg")));
}

// A long file name is cut to the 16 bytes a tape name holds; what it cannot carry
// becomes '-'.
TEST_F(MakeCommand, NamesEachProgramAfterItsFile) {
  // Worked case: "a_very_long_program_name" is cut to its first 16 characters, "a_very_long_prog".
  // These are upper-cased and their underscores become '-', giving "A-VERY-LONG-PROG". Given
  // through --name, an underscore is refused instead (NameWithArrow).
  WriteFile("a_very_long_program_name.prg", PrgBytes(0x0801, PatternBytes(8, 3)));
  const CommandResult made =
      Nastro({"make", "a_very_long_program_name.prg", "good.prg", "-f", "standard", "-o", "t.tap"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.out.find("\"A-VERY-LONG-PROG\""), std::string::npos) << made.out;
  const auto files = Extract("t.tap", "out", {"--format", "standard"});
  // The files come back in the order they were given on the command line.
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0]["name"], "A-VERY-LONG-PROG");
  EXPECT_EQ(files[1]["name"], "GOOD");
}

// Only nastro reads the loader it writes on a chiocciola tape, and make says so.
TEST_F(MakeCommand, WarnsThatAChiocciolaLoaderDoesNotRun) {
  const CommandResult chiocciola = Nastro({"make", "good.prg", "-f", "chiocciola", "-o", "c.tap"});
  ASSERT_EQ(chiocciola.code, 0) << chiocciola.err;
  // The warning goes to stderr; a com64 tape gets no warning, and its stderr must stay empty.
  EXPECT_NE(chiocciola.err.find("not a working C64 program"), std::string::npos) << chiocciola.err;

  const CommandResult com64 = Nastro({"make", "good.prg", "-f", "com64", "-o", "b.tap"});
  ASSERT_EQ(com64.code, 0) << com64.err;
  EXPECT_EQ(com64.err, "");
}

}  // namespace
}  // namespace nastro::test
