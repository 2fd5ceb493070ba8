// `nastro extract` over collections: folders searched by content, a folder per tape, re-runs
// that pick up where they stopped, the total, standard input and disk and tape images.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "nastro_command_test_support.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using encode::Program;

// Programs load at 0x0801; the seed changes PatternBytes' content, so two programs of one size can
// still differ.
Program Named(const std::string& name, std::size_t size, uint8_t seed = 1) {
  return {0x0801, PatternBytes(size, seed), Program::MakeName(name)};
}

// Every JSON record the command printed, by type.
std::multimap<std::string, nlohmann::json> Records(const std::string& out) {
  // Each output line must be one JSON object, since parse throws on anything else. A multimap
  // keeps records of one type in the order they were printed, so find gives the first of a type.
  std::multimap<std::string, nlohmann::json> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    records.emplace(record["type"].get<std::string>(), std::move(record));
  }
  return records;
}

// The tests run the real command in a scratch folder; these helpers build tapes there and list
// what it wrote.
class BatchExtract : public NastroCommandTest {
 protected:
  // The parent folders are made first, so a tape can sit at any depth of the collection; all
  // programs go onto one com64 tape.
  void ComTape(const std::string& name, const std::vector<Program>& programs) const {
    fs::create_directories(Path(name).parent_path());
    encode::WriteTap(Path(name), encode::EncodeTape("com64", programs));
  }

  // Only the folder's own entries are listed, not deeper ones. A set sorts them, so comparisons do
  // not depend on the order the file system lists them in.
  [[nodiscard]] std::set<std::string> Entries(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(folder))) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // A collection: tapes at several depths, one of them audio under a name that does not
  // say so, two of one name, and files that are no tapes.
  void MakeCollection() const {
    // Both tapes share the stem "one", so their output folders clash. The audio tape's .dat name
    // gives no hint, so only its content marks it as a tape. The text file, the PRG and the tape
    // in a hidden folder must not appear in the results.
    ComTape("games/one.tap", {Named("ALPHA", 100)});
    ComTape("games/more/one.tap", {Named("BETA", 100), Named("GAMMA", 50)});
    fs::create_directories(Path("games/audio"));
    encode::WriteAudio(Path("games/audio/side a.dat"),
                       encode::EncodeTape("com64", std::vector<Program>{Named("DELTA", 80)}));
    WriteFile("games/notes.txt", {'h', 'i'});
    WriteFile("games/game.prg", PrgBytes(0x0801, PatternBytes(300, 3)));
    ComTape("games/.hidden/three.tap", {Named("HIDDEN", 10)});
  }
};

// The second tape found with a stem already taken gets "~2" appended. The four files are BETA,
// GAMMA, ALPHA and DELTA.
TEST_F(BatchExtract, AFolderGivesEachTapeFoundByContentAFolderOfItsOwn) {
  MakeCollection();
  const CommandResult result = Nastro({"extract", "games", "-o", "out", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"one", "one~2", "side a"}));
  // games/more/ comes before games/one.tap, so its one.tap has the name first.
  EXPECT_EQ(Entries("out/one"), (std::set<std::string>{"BETA.prg", "GAMMA.prg"}));
  EXPECT_EQ(Entries("out/one~2"), std::set<std::string>{"ALPHA.prg"});
  EXPECT_EQ(ReadFileBytes(Path("out/side a/DELTA.prg")), PrgBytes(0x0801, PatternBytes(80, 1)));

  const auto records = Records(result.out);
  EXPECT_EQ(records.count("file"), 4u);
  std::vector<std::string> tapes;
  for (auto [at, end] = records.equal_range("tape"); at != end; ++at) {
    EXPECT_EQ(at->second["status"], "read");
    tapes.push_back(at->second["tape"]);
  }
  // In name order, folder by folder.
  EXPECT_EQ(tapes, (std::vector<std::string>{"games/audio/side a.dat", "games/more/one.tap",
                                             "games/one.tap"}));
  const nlohmann::json& summary = records.find("summary")->second;
  EXPECT_EQ(summary["tapes_read"], 3);
  EXPECT_EQ(summary["files"], 4);
  const nlohmann::json& beta = records.find("file")->second;
  EXPECT_EQ(beta["type"], "file");
}

// The first run writes all three tape folders; the clashes come only from the second run.
TEST_F(BatchExtract, SkipExistingPicksUpWhereARunStopped) {
  MakeCollection();
  ASSERT_EQ(Nastro({"extract", "games", "-o", "out"}).code, 0);
  // As if the run had stopped before the last two tapes.
  fs::remove_all(Path("out/one"));
  // Only "side a" remains, with a file of the user's in it. --skip-existing passes that tape over,
  // leaves mine.txt alone and writes the other two again.
  fs::remove_all(Path("out/one~2"));
  WriteFile("out/side a/mine.txt", {'k'});

  const CommandResult again =
      Nastro({"extract", "games", "-o", "out", "--skip-existing", "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  std::map<std::string, std::string> status;
  const auto records = Records(again.out);
  for (auto [at, end] = records.equal_range("tape"); at != end; ++at) {
    status[at->second["tape"]] = at->second["status"];
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"games/audio/side a.dat", "skipped"},
                                                        {"games/more/one.tap", "read"},
                                                        {"games/one.tap", "read"}}));
  EXPECT_EQ(Entries("out/one"), (std::set<std::string>{"BETA.prg", "GAMMA.prg"}));
  EXPECT_EQ(Entries("out/side a"), (std::set<std::string>{"DELTA.prg", "mine.txt"}));

  // Without it, the files already there are not replaced.
  const CommandResult plain = Nastro({"extract", "games", "-o", "out"});
  // By now all three folders exist again, so without --skip-existing every tape clashes and the
  // exit code is 2.
  EXPECT_EQ(plain.code, 2);
  EXPECT_NE(plain.err.find("already exists"), std::string::npos) << plain.err;
}

// A re-run without --skip-existing: every file in the way is named, the tapes it blocks
// are counted with the reason, and the other tapes are written.
TEST_F(BatchExtract, ARerunNamesEveryClashAndWritesTheRest) {
  MakeCollection();
  ASSERT_EQ(Nastro({"extract", "games", "-o", "out"}).code, 0);
  // Only games/one.tap's folder is gone, so ALPHA can be written again while the other two tapes
  // clash. That gives three files named as in the way and two tapes counted as not written.
  fs::remove_all(Path("out/one~2"));

  const CommandResult again = Nastro({"extract", "games", "-o", "out"});
  EXPECT_EQ(again.code, 2);
  for (const char* clash : {"out/one/BETA.prg", "out/one/GAMMA.prg", "out/side a/DELTA.prg"}) {
    EXPECT_NE(again.err.find(std::string("nastro: ") + clash + ": already exists\n"),
              std::string::npos)
        << again.err;
  }
  EXPECT_NE(again.err.find("nastro: 2 tapes not written, their files exist: --skip-existing "
                           "passes over tapes whose folders exist, --force overwrites\n"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.out.find("games/more/one.tap: not written, 2 of its files are there already\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("total: 1 tape read, 1 file found, 0 damaged, 0 tapes with nothing "
                           "found, 0 unreadable inputs, 2 not written (their files exist)\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(Entries("out/one~2"), std::set<std::string>{"ALPHA.prg"});

  // This run follows one that rewrote one~2, so all three tapes clash. The first tape record is
  // "side a.dat", first in name order, and it lists the one file that blocked it.
  const CommandResult json = Nastro({"extract", "games", "-o", "out", "--json"});
  const auto records = Records(json.out);
  EXPECT_EQ(records.find("summary")->second["not_written"], 3);
  const nlohmann::json& first = records.find("tape")->second;
  EXPECT_EQ(first["status"], "not written");
  EXPECT_EQ(first["existing"], nlohmann::json::array({"out/side a/DELTA.prg"}));
}

TEST_F(BatchExtract, TheTotalCountsEveryKindOfTape) {
  // Three tapes are read, one of each kind: good, damaged and blank. The missing path counts as an
  // unreadable input, which alone makes the exit code 2.
  ComTape("box/good.tap", {Named("GOOD", 60)});
  std::vector<uint32_t> cycles =
      encode::EncodeTape("com64", std::vector<Program>{Named("SUM", 50)});
  // The last bit of the last byte, before the checksum byte and the trailer.
  uint32_t& bit = cycles[cycles.size() - 8 - 256 - 1];
  // Swapping a zero bit's length for a one bit's changes a data bit, so SUM is still found but
  // counted as damaged. That gives 2 files found and 1 damaged.
  bit = bit == KnownFormat("com64").bits.zero_cycles ? KnownFormat("com64").bits.one_cycles
                                                     : KnownFormat("com64").bits.zero_cycles;
  encode::WriteTap(Path("box/bad.tap"), cycles);
  // 500 identical pulses of 1000 cycles are read as a tape but give no files.
  encode::WriteTap(Path("box/blank.tap"), std::vector<uint32_t>(500, 1000));

  const CommandResult result = Nastro({"extract", "box", "missing.tap", "-o", "out"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("missing.tap"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("box/blank.tap: no files found ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("total: 3 tapes read, 2 files found, 1 damaged, 1 tape with nothing "
                            "found, 1 unreadable input\n"),
            std::string::npos)
      << result.out;
  // A tape with nothing on it still gets its folder: it was read.
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"bad", "blank", "good"}));
  EXPECT_TRUE(Entries("out/blank").empty());
}

// "-" reads the tape from standard input. With one input, files go straight into out/ with no
// folder per tape. The nameless second program is named after standard input and its place, 02.
TEST_F(BatchExtract, StandardInputIsATapeLikeAnyOther) {
  ComTape("t.tap", {Named("PIPED", 90), Named("", 20, 2)});
  const CommandResult result =
      RunCommand(NASTRO_COMMAND, {"extract", "-", "-o", "out", "--json"}, dir(), {}, Path("t.tap"));
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(Path("out/PIPED.prg")), PrgBytes(0x0801, PatternBytes(90, 1)));
  EXPECT_EQ(ReadFileBytes(Path("out/stdin-02.prg")), PrgBytes(0x0801, PatternBytes(20, 2)));
  EXPECT_EQ(Records(result.out).find("file")->second["tape"], "standard input");
}

TEST_F(BatchExtract, BadCombinationsAreRefusedBeforeAnythingIsRead) {
  ComTape("t.tap", {Named("X", 10)});
  // Each case is refused: --image-only without --image, --skip-existing with --flat, an image type
  // the command does not make, and standard input given twice. The folder must still hold only
  // t.tap, so nothing was read or written.
  const std::vector<std::vector<std::string>> cases = {
      {"extract", "t.tap", "--image-only"},
      {"extract", "t.tap", "--skip-existing", "--flat"},
      {"extract", "t.tap", "--image", "disk.zip"},
      {"extract", "-", "-"},
  };
  for (const auto& args : cases) {
    const CommandResult result = Nastro(args);
    EXPECT_EQ(result.code, 2) << args.back();
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(Entries("."), std::set<std::string>{"t.tap"}) << args.back();
  }
}

// The 1541's layout: 21 sectors a track up to 17, 19 to 24, 18 to 30, 17 after.
std::size_t SectorOffset(int track, int sector) {
  // Sum the sectors of every earlier track, then add the sector. For track 18, sector 1, that is
  // 17 × 21 + 1 = 358 sectors, or byte offset 91648.
  int before = 0;
  for (int t = 1; t < track; ++t) before += t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
  return static_cast<std::size_t>(before + sector) * 256;
}

// The programs on a D64: each directory entry's name and the file's bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadD64(
    const std::vector<uint8_t>& disk) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  // The directory starts at track 18, sector 1, and each sector's first two bytes link to the
  // next; a link to track 0 ends the chain.
  for (int track = 18, sector = 1; track != 0;) {
    const std::size_t at = SectorOffset(track, sector);
    // Eight 32-byte entries fill a sector. A zero type byte at offset 2 marks an empty slot.
    for (std::size_t entry = at; entry < at + 256; entry += 32) {
      if (disk[entry + 2] == 0) continue;
      std::string name(disk.begin() + static_cast<std::ptrdiff_t>(entry + 5),
                       disk.begin() + static_cast<std::ptrdiff_t>(entry + 21));
      // Names take 16 bytes padded with 0xA0, which is stripped here.
      name.erase(name.find_last_not_of('\xA0') + 1);
      std::vector<uint8_t> bytes;
      for (int t = disk[entry + 3], s = disk[entry + 4]; t != 0;) {
        const std::size_t block = SectorOffset(t, s);
        // In the last block of a file, the link's sector byte holds the index of the last used
        // byte. An index of 101 means 100 data bytes after the two link bytes; every other block
        // carries 254.
        const std::size_t used = disk[block] == 0 ? disk[block + 1] - 1U : 254U;
        bytes.insert(bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(block + 2),
                     disk.begin() + static_cast<std::ptrdiff_t>(block + 2 + used));
        t = disk[block];
        s = disk[block + 1];
      }
      files.emplace_back(name, bytes);
    }
    track = disk[at];
    sector = disk[at + 1];
  }
  return files;
}

// The poke program has no name, so the disk lists it as NONAME. With two inputs, the .prg files
// also go into out/a and out/b.
TEST_F(BatchExtract, ADiskImageHoldsEveryFileOfEveryTape) {
  ComTape("a.tap", {Named("FIRST", 600, 1), Named("SECOND", 40, 2)});
  encode::WriteTap(Path("b.tap"),
                   encode::EncodeTape("poke", std::vector<Program>{Named("", 70, 3)}));
  const CommandResult result =
      Nastro({"extract", "a.tap", "b.tap", "-o", "out", "--image", "all.d64"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("all.d64: D64 image, 3 files\n"), std::string::npos) << result.out;
  const auto files = ReadD64(ReadFileBytes(Path("all.d64")));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], std::make_pair(std::string("FIRST"), PrgBytes(0x0801, PatternBytes(600, 1))));
  EXPECT_EQ(files[1].first, "SECOND");
  EXPECT_EQ(files[2], std::make_pair(std::string("NONAME"), PrgBytes(0x0801, PatternBytes(70, 3))));
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"a", "b"}));  // the .prg files beside it
}

// LOAD finds only the first of two equal names: nameless files and a chiocciola loader
// and its program get names of their own, as the command's files do.
TEST_F(BatchExtract, ImagesHoldEveryNameOnce) {
  // GAME, "game" and the two nameless files would clash. NONAME-2 and game-2 are suffixed, and the
  // loader is named after its program with " (LOADER)".
  ComTape("a.tap", {Named("GAME", 50, 1), Named("", 40, 2), Named("", 30, 3)});
  encode::WriteTap(Path("b.tap"),
                   encode::EncodeTape("chiocciola", std::vector<Program>{Named("game", 60, 4)}));
  // "game" is GAME in the other letter case: the same name to a user.
  const std::vector<std::string> expected = {"GAME", "NONAME", "NONAME-2", "game (LOADER)",
                                             "game-2"};
  for (const char* image : {"all.d64", "all.t64"}) {
    const CommandResult result =
        Nastro({"extract", "a.tap", "b.tap", "--speed", "1", "--image", image, "--image-only"});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<uint8_t> bytes = ReadFileBytes(Path(image));
    std::vector<std::string> names;
    if (std::string(image).ends_with(".d64")) {
      for (const auto& [name, data] : ReadD64(bytes)) names.push_back(name);
    } else {
      // T64 directory entries start at byte 64, 32 bytes each, with the name in their last 16
      // bytes. The name is padded with 0xA0 or spaces, which are stripped here.
      for (std::size_t entry = 64; entry < 64 + 5 * 32; entry += 32) {
        std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(entry + 16),
                         bytes.begin() + static_cast<std::ptrdiff_t>(entry + 32));
        names.push_back(name.erase(name.find_last_not_of("\xA0 ") + 1));
      }
    }
    EXPECT_EQ(names, expected) << image;
  }
}

// With --image-only no out folder is made, even though -o names one. Each file record gives the
// image as its output.
TEST_F(BatchExtract, ATapeImageInsteadOfProgramFiles) {
  ComTape("a.tap", {Named("FIRST", 100, 1), Named("SECOND", 40, 2)});
  const CommandResult result =
      Nastro({"extract", "a.tap", "--image", "a.t64", "--image-only", "--json", "-o", "out"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_FALSE(fs::exists(Path("out")));
  const auto records = Records(result.out);
  EXPECT_EQ(records.find("file")->second["output"], "a.t64");
  EXPECT_EQ(records.find("image")->second["files"], 2);
  const std::vector<uint8_t> t64 = ReadFileBytes(Path("a.t64"));
  ASSERT_GT(t64.size(), 64u + 2 * 32);
  EXPECT_EQ(std::string(t64.begin() + 64 + 32 + 16, t64.begin() + 64 + 32 + 22), "SECOND");
  // The second entry's bytes 2 and 3 hold its start address, low byte first.
  EXPECT_EQ(t64[64 + 32 + 2] | t64[64 + 32 + 3] << 8, 0x0801);
}

// With the two-byte load address, each 60002-byte file takes 237 blocks of 254 bytes, 711 in all,
// more than the 664 free. The image is not written.
TEST_F(BatchExtract, AFullDiskIsAClearFailureAndNoImage) {
  // Three programs of 60 KB: the disk holds 664 blocks of 254 bytes.
  ComTape("big.tap", {Named("ONE", 60000, 1), Named("TWO", 60000, 2), Named("THREE", 60000, 3)});
  const CommandResult result = Nastro({"extract", "big.tap", "-o", "out", "--image", "big.d64"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("big.d64: disk full"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(Path("big.d64")));
  EXPECT_EQ(Entries("out").size(), 3u);  // the .prg files are written all the same
}

}  // namespace
}  // namespace nastro::test
