// Output names and .prg writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output_names.h"
#include "output_writer.h"

namespace nastro {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

struct StemCase {
  std::vector<uint8_t> tape_name;
  std::string stem;
};

TEST(OutputNames, StemForTapeName) {
  const std::vector<StemCase> cases = {
      {Bytes("HELLO           "), "HELLO"},
      {Bytes("GAME 2 (V1.1)!+,"), "GAME 2 (V1.1)!+,"},
      {Bytes("a-b_c           "), "a-b_c"},
      // Everything safe on Linux, macOS and Windows stays as it is.
      {Bytes("ROMEO & JULIET  "), "ROMEO & JULIET"},
      {Bytes("'!()+,;=@[]^{}~ "), "'!()+,;=@[]^{}~"},
      {Bytes("#$%`            "), "#$%`"},
      // Shifted-space padding, mixed with spaces, is trimmed too; inner padding is kept.
      {{'A', 0xA0, 'B', 0x20, 0xA0, 0x20}, "A#A0B"},
      {Bytes("                "), ""},
      {{0xA0, 0xA0, 0xA0}, ""},
      {{}, ""},
      // Path separators and parent references can never leave the output folder.
      {Bytes("../../etc/passwd"), "#2E.#2F..#2Fetc#2Fpasswd"},
      {Bytes("..              "), "#2E#2E"},
      {Bytes(".HIDDEN         "), "#2EHIDDEN"},
      {Bytes("A.B             "), "A.B"},
      // What one of the three systems forbids, and a dot Windows would drop.
      {Bytes("C:\\X*?\"<>|     "), "C#3A#5CX#2A#3F#22#3C#3E#7C"},
      {Bytes("END.            "), "END#2E"},
      {{'A', ' ', 0x00}, "A #00"},
      // Windows device names, alone or before a dot, in any case.
      {Bytes("CON             "), "CO#4E"},
      {Bytes("nul.txt         "), "nu#6C.txt"},
      {Bytes("COM1            "), "COM#31"},
      {Bytes("LPT9.X.Y        "), "LPT#39.X.Y"},
      {Bytes("CONSOLE         "), "CONSOLE"},
      {Bytes("COM10           "), "COM10"},
      // NUL inside the name, and after it.
      {{'A', 0x00, 'B', 0x00, 0x20}, "A#00B#00"},
      // PETSCII graphics and control codes.
      {{0x93, 'X', 0xC1, 0x7F, 0x0D}, "#93X#C1#7F#0D"},
  };
  for (const StemCase& test : cases) {
    EXPECT_EQ(FileStemForTapeName(test.tape_name), test.stem) << test.stem;
  }
}

TEST(OutputNames, UnnamedFilesAreNamedAfterTheirTape) {
  EXPECT_EQ(UnnamedStem("examples/example.tap", 4), "example-04");
  EXPECT_EQ(UnnamedStem("side a.wav", 12), "side a-12");
  EXPECT_EQ(UnnamedStem("big.tap", 123), "big-123");
  EXPECT_EQ(UnnamedStem("/tmp/.hidden.flac", 1), "#2Ehidden-01");
  EXPECT_EQ(UnnamedStem("Caf\xc3\xa9:1.wav", 2), "Caf\xc3\xa9#3A1-02");
  EXPECT_EQ(UnnamedStem("", 3), "tape-03");
}

TEST(OutputNames, TapeNameAsText) {
  EXPECT_EQ(TapeNameText(Bytes("ROMEO & JULIET  ")), "ROMEO & JULIET");
  EXPECT_EQ(TapeNameText(std::vector<uint8_t>{0x93, 'X', 0xA0, 0xA0}), "#93X");
  EXPECT_EQ(TapeNameText(Bytes("                ")), "");
}

TEST(OutputNames, RepeatsGetNumberedInOrder) {
  StemRegistry registry;
  EXPECT_EQ(registry.Claim("GAME"), "GAME");
  EXPECT_EQ(registry.Claim("GAME"), "GAME~2");
  EXPECT_EQ(registry.Claim("OTHER"), "OTHER");
  EXPECT_EQ(registry.Claim("GAME"), "GAME~3");
  // One file on a case-blind file system.
  EXPECT_EQ(registry.Claim("Game"), "Game~4");
}

TEST(OutputNames, DamagedFilesAreMarked) {
  EXPECT_EQ(ProgramFileName("GAME", false), "GAME.prg");
  EXPECT_EQ(ProgramFileName("GAME", true), "GAME.bad.prg");
}

TEST(OutputNames, PrintableTextEscapesWhatATerminalWouldObey) {
  EXPECT_EQ(PrintableText("Found HELLO"), "Found HELLO");
  EXPECT_EQ(PrintableText(std::string("Found \x1b[2J\x93\0A", 13)), "Found #1B[2J#93#00A");
}

class OutputWriter : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nastro-output-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  static std::vector<uint8_t> Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      names.push_back(entry.path().filename());
    return names;
  }

  std::filesystem::path m_dir;
};

TEST_F(OutputWriter, WritesLoadAddressThenBytes) {
  const auto path = m_dir / "GAME.prg";
  WriteProgramFile(path, 0xC001, Bytes("xyz"), false);
  EXPECT_EQ(Read(path), (std::vector<uint8_t>{0x01, 0xC0, 'x', 'y', 'z'}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"GAME.prg"});  // no temporary left behind
}

TEST_F(OutputWriter, NeverReplacesWithoutOverwrite) {
  const auto path = m_dir / "GAME.prg";
  { std::ofstream(path) << "keep"; }
  EXPECT_THROW(WriteProgramFile(path, 0x0801, Bytes("new"), false), OutputError);
  EXPECT_EQ(Read(path), Bytes("keep"));
  EXPECT_EQ(Entries(), std::vector<std::string>{"GAME.prg"});

  WriteProgramFile(path, 0x0801, Bytes("new"), true);
  EXPECT_EQ(Read(path), (std::vector<uint8_t>{0x01, 0x08, 'n', 'e', 'w'}));
}

TEST_F(OutputWriter, CheckNoneExistNamesTheFile) {
  const std::vector<std::filesystem::path> paths = {m_dir / "A.prg", m_dir / "B.prg"};
  EXPECT_NO_THROW(CheckNoneExist(paths));
  std::filesystem::create_symlink(m_dir / "nowhere", m_dir / "B.prg");  // dangling counts
  try {
    CheckNoneExist(paths);
    FAIL() << "expected an error";
  } catch (const OutputError& error) {
    EXPECT_NE(std::string(error.what()).find("B.prg"), std::string::npos) << error.what();
  }
}

TEST_F(OutputWriter, PreparesTheFolder) {
  const auto nested = m_dir / "a" / "b";
  PrepareOutputDirectory(nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  PrepareOutputDirectory(nested);  // already there

  const auto file = m_dir / "plain";
  { std::ofstream(file) << "x"; }
  EXPECT_THROW(PrepareOutputDirectory(file), OutputError);
  EXPECT_THROW(PrepareOutputDirectory(file / "sub"), OutputError);
}

}  // namespace
}  // namespace nastro
