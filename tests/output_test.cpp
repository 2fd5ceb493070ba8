// Output names, .prg writing and the CRC-32 that identifies what is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "crc32.h"
#include "image_output.h"
#include "output_names.h"
#include "output_writer.h"
#include "petscii.h"
#include "run_names.h"

namespace nastro {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

struct StemCase {
  std::vector<uint8_t> tape_name;
  std::string stem;
};

// The check value of the CRC-32 zlib and ZIP use, whole and continued over two pieces (as a
// file read in blocks is).
TEST(Crc32, CheckValueWholeAndInPieces) {
  const std::string text = "123456789";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(Crc32(bytes), 0xCBF43926U);
  EXPECT_EQ(Crc32(bytes.subspan(4), Crc32(bytes.first(4))), 0xCBF43926U);
  EXPECT_EQ(Crc32({}), 0U);
}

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

TEST(OutputNames, TapeStems) {
  EXPECT_EQ(TapeStem("examples/example.tap"), "example");
  EXPECT_EQ(TapeStem("side a.wav"), "side a");
  EXPECT_EQ(TapeStem("/tmp/.hidden.flac"), "#2Ehidden");
  EXPECT_EQ(TapeStem("Caf\xc3\xa9:1.wav"), "Caf\xc3\xa9#3A1");
  EXPECT_EQ(TapeStem("dir/"), "tape");
  EXPECT_EQ(TapeStem(""), "stdin");  // standard input
  EXPECT_EQ(UnnamedStem("example", 4), "example-04");
  EXPECT_EQ(UnnamedStem("big", 123), "big-123");
}

// A file as the naming sees it: its tape name (empty for none), whether it is damaged, and
// its role.
struct NamedFile {
  NamedFile(std::string tape_name, bool is_damaged = false, std::string file_role = {})
      : name(std::move(tape_name)), damaged(is_damaged), role(std::move(file_role)) {}
  std::string name;
  bool damaged;
  std::string role;
};

FoundFile Found(const NamedFile& named) {
  FoundFile file;
  file.name.fill(0x20);
  std::copy(named.name.begin(), named.name.end(), file.name.begin());
  file.status = named.damaged ? FileStatus::ChecksumError : FileStatus::Ok;
  file.role = named.role;
  return file;
}

struct RunCase {
  const char* what;
  std::vector<std::filesystem::path> tapes;
  bool folder_per_tape;
  std::vector<std::vector<NamedFile>> files;  // per tape
  std::vector<std::string> paths;             // every file, tape by tape
};

// The one rule every front end names by: the command's files and folders, the page's
// downloads and its ZIP.
TEST(OutputNames, RunNamesEveryFileAsTheCommandWritesIt) {
  const std::vector<RunCase> cases = {
      {"nameless files are named after their tape and place",
       {"/t/example.tap"},
       false,
       {{{"A"}, {""}, {"B"}, {""}}},
       {"A.prg", "example-02.prg", "B.prg", "example-04.prg"}},
      {"standard input is stdin",
       {""},
       false,
       {{{""}, {"", true}}},
       {"stdin-01.prg", "stdin-02.bad.prg"}},
      {"a loader leaves the program its name",
       {"chiocciola.tap"},
       false,
       {{{"GAME", false, "loader"}, {"GAME"}, {"", false, "loader"}}},
       {"GAME (loader).prg", "GAME.prg", "chiocciola-03 (loader).prg"}},
      {"repeats get ~N, letter case aside",
       {"t.tap"},
       false,
       {{{"Game"}, {"GAME"}, {"game", true}, {"GAME~2"}}},
       {"Game.prg", "GAME~2.prg", "game.bad.prg", "GAME~2~2.prg"}},
      {"a damaged A and a clean A.bad stay apart",
       {"t.tap"},
       false,
       {{{"A", true}, {"A.bad"}, {"a.BAD"}}},
       {"A.bad.prg", "A.bad~2.prg", "a.BAD~3.prg"}},
      {"a clean A.bad and a damaged A stay apart",
       {"t.tap"},
       false,
       {{{"A.bad"}, {"A", true}}},
       {"A.bad.prg", "A~2.bad.prg"}},
      {"one folder for several tapes: the count runs on",
       {"one.tap", "two.tap"},
       false,
       {{{"X"}, {""}}, {{"X"}, {""}}},
       {"X.prg", "one-02.prg", "X~2.prg", "two-02.prg"}},
      {"a folder per tape: each its own count, folders ~N",
       {"a/one.tap", "b/ONE.wav", "", "two.tap"},
       true,
       {{{"X"}}, {{"X"}, {"x"}}, {{""}}, {}},
       {"one/X.prg", "ONE~2/X.prg", "ONE~2/x~2.prg", "stdin/stdin-01.prg"}},
  };
  for (const RunCase& test : cases) {
    core::RunNames names(test.tapes, test.folder_per_tape);
    std::vector<std::string> paths;
    for (std::size_t tape = 0; tape < test.files.size(); ++tape) {
      std::vector<FoundFile> files;
      for (const NamedFile& named : test.files[tape]) files.push_back(Found(named));
      for (const std::string& name : names.NameFiles(tape, files)) {
        paths.push_back(names.PathOf(tape, name));
      }
    }
    EXPECT_EQ(paths, test.paths) << test.what;
  }
}

// The images name as the command does, within a directory's 16 PETSCII characters.
TEST(OutputNames, ImageNamesAreUnique) {
  const std::vector<NamedFile> files = {
      {""}, {""}, {"GAME", false, "loader"}, {"GAME"}, {""}, {"GAME"}, {"NONAME-2"}};
  NameRegistry taken(core::ImageNameRules());
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const NamedFile& named : files) {
    names.push_back(images::NameForDisplay(core::ImageName(Found(named), taken)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NONAME", "NONAME-2", "GAME (LOADER)", "GAME",
                                             "NONAME-3", "GAME-2", "NONAME-2-2"}));
}

TEST(OutputNames, TapeNameAsText) {
  EXPECT_EQ(TapeNameText(Bytes("ROMEO & JULIET  ")), "ROMEO & JULIET");
  EXPECT_EQ(TapeNameText(std::vector<uint8_t>{0x93, 'X', 0xA0, 0xA0}), "#93X");
  EXPECT_EQ(TapeNameText(Bytes("                ")), "");
}

TEST(OutputNames, RepeatsGetNumberedInOrder) {
  NameRegistry registry;
  EXPECT_EQ(registry.Claim("GAME"), "GAME");
  EXPECT_EQ(registry.Claim("GAME"), "GAME~2");
  EXPECT_EQ(registry.Claim("OTHER"), "OTHER");
  EXPECT_EQ(registry.Claim("GAME"), "GAME~3");
  // One file on a case-blind file system.
  EXPECT_EQ(registry.Claim("Game"), "Game~4");
  // The whole name is claimed; the mark goes before the suffix.
  EXPECT_EQ(registry.Claim("GAME", ".prg"), "GAME.prg");
  EXPECT_EQ(registry.Claim("game", ".prg"), "game~2.prg");
}

// Within 16 PETSCII characters: the stem is cut to make room for the mark and the suffix,
// and the shifted capitals count as the capitals.
TEST(OutputNames, RepeatsOnAnImageFitItsNames) {
  NameRegistry registry({.mark = "-", .max_length = 16, .petscii = true});
  EXPECT_EQ(registry.Claim("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(registry.Claim("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMN-2");
  EXPECT_EQ(registry.Claim("GIANA SISTERS", " (LOADER)"), "GIANA S (LOADER)");
  EXPECT_EQ(registry.Claim("GIANA SISTERS", " (LOADER)"), "GIANA-2 (LOADER)");
  EXPECT_EQ(registry.Claim("\xC1"
                           "B"),
            "\xC1"
            "B");
  EXPECT_EQ(registry.Claim("AB"), "AB-2");
  EXPECT_EQ(registry.Claim("ab"), "ab-3");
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

TEST_F(OutputWriter, ExistingPathsNamesEveryOne) {
  const std::vector<std::filesystem::path> paths = {m_dir / "A.prg", m_dir / "B.prg",
                                                    m_dir / "C.prg"};
  EXPECT_TRUE(ExistingPaths(paths).empty());
  std::filesystem::create_symlink(m_dir / "nowhere", m_dir / "B.prg");  // dangling counts
  std::filesystem::create_directory(m_dir / "C.prg");
  EXPECT_EQ(ExistingPaths(paths), (std::vector<std::filesystem::path>{paths[1], paths[2]}));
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
