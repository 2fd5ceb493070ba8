// The D64 and T64 writers, checked by independent readers: cc1541 validates and lists a
// D64, cbmconvert extracts the files of both containers. What they read back must be the
// programs, byte for byte. The layout facts readers do not check (BAM counts, the
// directory's sector chain, the data never on track 18) are checked on the bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "d64_image.h"
#include "petscii.h"
#include "t64_image.h"
#include "tape_test_support.h"

namespace nastro::images {
namespace {

using Bytes = std::vector<uint8_t>;

// A program whose bytes differ from every other program's and from block to block.
ImageFile MakeFile(std::string_view name, std::size_t size, uint16_t load_address = 0x0801,
                   uint8_t pad = k_petscii_space) {
  ImageFile file;
  file.name.fill(pad);
  std::copy(name.begin(), name.end(), file.name.begin());
  file.load_address = load_address;
  uint32_t state = static_cast<uint32_t>(std::hash<std::string_view>{}(name)) | 1U;
  file.data.resize(size);
  for (uint8_t& byte : file.data) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<uint8_t>(state >> 24U);
  }
  return file;
}

// The file as a reader gives it back: the load address, low byte first, then the bytes.
Bytes FileBytes(const ImageFile& file) {
  Bytes bytes{static_cast<uint8_t>(file.load_address),
              static_cast<uint8_t>(file.load_address >> 8U)};
  bytes.insert(bytes.end(), file.data.begin(), file.data.end());
  return bytes;
}

// Both readers show PETSCII capitals as lower-case ASCII.
std::string ListedName(const ImageFile& file) {
  std::string name = NameForDisplay(file.name);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::optional<std::filesystem::path> FindOnPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = std::min(folders.find(':'), folders.size());
    const auto candidate = std::filesystem::path(folders.substr(0, colon)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    folders.remove_prefix(std::min(colon + 1, folders.size()));
  }
  return std::nullopt;
}

struct DiskListing {
  std::string header;  // the disk name, ID and DOS type as cc1541 prints them
  std::vector<std::pair<std::size_t, std::string>> entries;  // blocks, name
  std::size_t blocks_free = 0;
};

// Runs the readers in folders of the scratch directory; skips when one is not installed.
class ImageReaderTest : public test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    for (const char* tool : {"cc1541", "cbmconvert"}) {
      const auto path = FindOnPath(tool);
      if (!path) GTEST_SKIP() << tool << " is not installed (see scripts/packages.txt)";
      m_tools[tool] = *path;
    }
  }

  std::filesystem::path WriteImage(const std::string& name, const Bytes& image) {
    return WriteBytes(name, image);
  }

  // `tool args...` run in a new empty folder `folder`.
  test::CommandResult Run(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& folder) {
    std::filesystem::create_directories(Path(folder));
    return test::RunCommand(m_tools.at(tool), args, Path(folder));
  }

  // What cbmconvert extracts, by file name without ".prg". Any warning fails the test.
  std::map<std::string, Bytes> Extract(const std::filesystem::path& image, const char* format) {
    const std::string folder = "extracted_" + image.filename().string();
    const auto result = Run("cbmconvert", {"-v1", "-N", format, image.string()}, folder);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "") << "cbmconvert warned about " << image;
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder))) {
      const std::string text = test::ReadWholeFile(entry.path());
      files[entry.path().stem().string()] = Bytes(text.begin(), text.end());
    }
    return files;
  }

  // cc1541's check of the BAM against the files, and its directory listing.
  DiskListing List(const std::filesystem::path& image) {
    // -m: the names' hashes for one fast loader may collide; that is no concern here.
    const auto result = Run("cc1541", {"-V", "-m", image.string()}, "listed");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("CBM DOS validation passed"), std::string::npos) << result.err;
    DiskListing listing;
    static const std::regex k_header(R"(^0 \S*("[^"]*" .. ..))");
    static const std::regex k_entry(R"re(^(\d+) +"([^"]*)" +prg)re");
    static const std::regex k_free(R"(^(\d+) blocks free)");
    std::istringstream lines(result.out);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, match, k_header)) {
        listing.header = match[1];
      } else if (std::regex_search(line, match, k_entry)) {
        listing.entries.emplace_back(std::stoul(match[1]), match[2]);
      } else if (std::regex_search(line, match, k_free)) {
        listing.blocks_free = std::stoul(match[1]);
      }
    }
    return listing;
  }

  void ExpectExtracted(const std::map<std::string, Bytes>& extracted,
                       const std::vector<ImageFile>& files) {
    ASSERT_EQ(extracted.size(), files.size());
    for (const ImageFile& file : files) {
      const auto found = extracted.find(ListedName(file));
      ASSERT_NE(found, extracted.end()) << ListedName(file);
      EXPECT_EQ(found->second, FileBytes(file)) << ListedName(file);
    }
  }

 private:
  std::map<std::string, std::filesystem::path> m_tools;
};

struct DiskCase {
  const char* label;
  std::vector<ImageFile> (*files)();
};
void PrintTo(const DiskCase& disk_case, std::ostream* out) {
  *out << disk_case.label;
}

std::vector<ImageFile> NumberedFiles(std::size_t count, std::size_t (*size)(std::size_t)) {
  std::vector<ImageFile> files;
  for (std::size_t index = 0; index < count; ++index) {
    const std::string name = "FILE " + std::to_string(1000 + index).substr(1);
    files.push_back(MakeFile(name, size(index), static_cast<uint16_t>(0x0801 + 0x100 * index)));
  }
  return files;
}

const DiskCase k_disk_cases[] = {
    {"OneSmallProgram", [] { return std::vector{MakeFile("HELLO", 100)}; }},
    // 254 bytes with the load address fill one block exactly; 255 need a second.
    {"BlockBoundaries",
     [] {
       return std::vector{MakeFile("EMPTY", 0),        MakeFile("ONE BYTE", 1),
                          MakeFile("ONE BLOCK", 252),  MakeFile("ONE BLOCK AND 1", 253),
                          MakeFile("TWO BLOCKS", 506), MakeFile("TWO BLOCKS AND 1", 507)};
     }},
    // Tape names come padded with spaces or shifted spaces; a name can use all 16 bytes.
    {"NamesPaddedEitherWay",
     [] {
       return std::vector{MakeFile("SPACES", 10), MakeFile("SHIFTED", 10, 0x0801, 0xA0),
                          MakeFile("SIXTEEN LETTERS!", 10)};
     }},
    // About 530 blocks: past the tracks below 18 and on into those above.
    {"ManyFilesAcrossTracks",
     [] { return NumberedFiles(12, [](std::size_t i) { return 3000 + 1500 * i; }); }},
    {"DirectoryFull",
     [] { return NumberedFiles(k_d64_max_files, [](std::size_t i) { return i; }); }},
    {"EveryBlockUsed",
     [] { return NumberedFiles(4, [](std::size_t) { return 166 * k_d64_block_payload - 2; }); }},
};

class D64ReaderTest : public ImageReaderTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(D64ReaderTest, ReadersListAndExtractEveryFile) {
  const auto files = GetParam().files();
  const auto image = BuildD64Image(files, {.disk_name = "Test Disk", .disk_id = "T1"});
  ASSERT_EQ(image.size(), k_d64_image_size);
  const auto path = WriteImage("test.d64", image);

  const DiskListing listing = List(path);
  EXPECT_EQ(listing.header, R"("test disk       " t1 2a)");
  std::vector<std::pair<std::size_t, std::string>> expected;
  std::size_t blocks_used = 0;
  for (const ImageFile& file : files) {
    expected.emplace_back(D64Blocks(file), ListedName(file));
    blocks_used += D64Blocks(file);
  }
  EXPECT_EQ(listing.entries, expected);
  EXPECT_EQ(listing.blocks_free, k_d64_blank_free_blocks - blocks_used);

  ExpectExtracted(Extract(path, "-d"), files);
}

INSTANTIATE_TEST_SUITE_P(Disks, D64ReaderTest, ::testing::ValuesIn(k_disk_cases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

// A tape can hold the same name twice; the disk keeps both, in order.
TEST_F(ImageReaderTest, RepeatedNamesStayOnTheDisk) {
  const std::vector files{MakeFile("GAME", 300), MakeFile("GAME", 40, 0xC000)};
  const DiskListing listing = List(WriteImage("repeat.d64", BuildD64Image(files)));
  const std::vector<std::pair<std::size_t, std::string>> expected{{2, "game"}, {1, "game"}};
  EXPECT_EQ(listing.entries, expected);
}

TEST_F(ImageReaderTest, T64ReaderExtractsEveryFile) {
  const std::vector files{MakeFile("HELLO", 100), MakeFile("LOADER", 190, 0x033C),
                          MakeFile("SHIFTED", 4000, 0xC000, 0xA0),
                          // The last byte at $FFFE: the end address is $FFFF.
                          MakeFile("TOP", 0xFFFF - 0xF000, 0xF000)};
  const auto image = BuildT64Image(files, "Test Tape");
  ExpectExtracted(Extract(WriteImage("test.t64", image), "-t"), files);

  // What a lenient reader forgives: the signature, the version, a directory sized to the
  // files and the tape name padded with spaces.
  const Bytes header(image.begin(), image.begin() + k_t64_header_size);
  const std::string signature = "C64S tape image file";
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), header.begin()));
  EXPECT_EQ(header[0x20], 0x01);
  EXPECT_EQ(header[0x21], 0x01);
  EXPECT_EQ(header[0x22] | header[0x23] << 8U, 4);  // maximum entries
  EXPECT_EQ(header[0x24] | header[0x25] << 8U, 4);  // entries used
  const std::string tape_name = "TEST TAPE" + std::string(15, ' ');
  EXPECT_TRUE(std::equal(tape_name.begin(), tape_name.end(), header.begin() + 0x28));
  EXPECT_EQ(image.size(), k_t64_header_size + 4 * k_t64_entry_size + 100 + 190 + 4000 + 0x0FFF);
}

// Reads the BAM entry of one track: the free count and the bitmap's count.
std::pair<int, int> BamTrack(const Bytes& image, int track) {
  const std::size_t entry = 0x16500 + 4 * static_cast<std::size_t>(track);
  const auto bitmap =
      static_cast<uint32_t>(image[entry + 1] | image[entry + 2] << 8U | image[entry + 3] << 16U);
  return {image[entry], std::popcount(bitmap)};
}

std::size_t SectorOffset(int track, int sector) {
  std::size_t index = 0;
  for (int before = 1; before < track; ++before) {
    index += before <= 17 ? 21 : before <= 24 ? 19 : before <= 30 ? 18 : 17;
  }
  return (index + static_cast<std::size_t>(sector)) * 256;
}

TEST(D64LayoutTest, BamCountsWhatTheFilesUse) {
  const auto files = NumberedFiles(20, [](std::size_t i) { return 700 * i; });
  std::size_t blocks_used = 0;
  for (const ImageFile& file : files) blocks_used += D64Blocks(file);
  const auto image = BuildD64Image(files);

  int free = 0;
  for (int track = 1; track <= 35; ++track) {
    const auto [count, bitmap] = BamTrack(image, track);
    EXPECT_EQ(count, bitmap) << "track " << track;
    if (track != 18) free += count;
  }
  EXPECT_EQ(free, static_cast<int>(k_d64_blank_free_blocks - blocks_used));
  // The BAM and three directory sectors of 8 entries.
  EXPECT_EQ(BamTrack(image, 18).first, 19 - 1 - 3);
}

TEST(D64LayoutTest, DirectoryAndDataFollowTheDosInterleave) {
  const auto image = BuildD64Image(NumberedFiles(
      k_d64_max_files, [](std::size_t i) { return i == 0 ? 30 * k_d64_block_payload : 1; }));

  std::vector<int> directory;
  for (int sector = 1;;) {
    directory.push_back(sector);
    const std::size_t at = SectorOffset(18, sector);
    if (image[at] == 0) break;
    sector = image[at + 1];
  }
  EXPECT_EQ(directory,
            (std::vector{1, 4, 7, 10, 13, 16, 2, 5, 8, 11, 14, 17, 3, 6, 9, 12, 15, 18}));

  // The first file starts next to the directory and steps ten sectors at a time; after
  // filling track 17 it goes on outward, never onto track 18.
  std::vector<std::pair<int, int>> chain;
  const std::size_t entry = SectorOffset(18, 1);
  for (std::pair<int, int> at{image[entry + 3], image[entry + 4]}; at.first != 0;
       at = {image[SectorOffset(at.first, at.second)],
             image[SectorOffset(at.first, at.second) + 1]}) {
    chain.push_back(at);
  }
  ASSERT_EQ(chain.size(), 31U);
  const std::vector<std::pair<int, int>> start{{17, 0}, {17, 10}, {17, 20}, {17, 9}, {17, 19}};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), chain.begin()));
  EXPECT_EQ(chain[21].first, 16);
  EXPECT_TRUE(std::none_of(chain.begin(), chain.end(), [](auto at) { return at.first == 18; }));
}

struct RefusalCase {
  const char* label;
  Bytes (*build)();
  std::vector<std::string> message_parts;
};
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.label;
}

const RefusalCase k_refusals[] = {
    {"DirectoryOverflow",
     [] {
       return BuildD64Image(
           NumberedFiles(k_d64_max_files + 1, [](std::size_t) { return std::size_t{1}; }));
     },
     {"more than 144 files"}},
    {"DiskFillsUp",
     [] {
       auto files = NumberedFiles(4, [](std::size_t) { return 166 * k_d64_block_payload - 2; });
       files.push_back(MakeFile("ONE TOO MANY", 0));
       return BuildD64Image(files);
     },
     {"disk full: ", "file 5 \"ONE TOO MANY\"", "does not fit", "0 blocks free"}},
    {"FileLargerThanTheDisk",
     [] { return BuildD64Image(std::vector{MakeFile("HUGE", 664 * 254 - 1)}); },
     {"disk full: ", "(665 blocks) does not fit in the 664 blocks free"}},
    {"DiskNameTooLong",
     [] { return BuildD64Image({}, {.disk_name = "SEVENTEEN LETTERS"}); },
     {"disk name \"SEVENTEEN LETTERS\" is longer than 16 characters"}},
    {"DiskNameOutsidePetscii",
     [] { return BuildD64Image({}, {.disk_name = "MY_DISK"}); },
     {"disk name \"MY_DISK\": '_' has no PETSCII equivalent"}},
    {"DiskIdOneCharacter",
     [] { return BuildD64Image({}, {.disk_id = "1"}); },
     {"disk ID \"1\" is not 2 characters"}},
    {"EmptyTape", [] { return BuildT64Image({}); }, {"no files"}},
    {"TapeFileEndsAtTheTop",
     [] { return BuildT64Image(std::vector{MakeFile("TOP", 0x100, 0xFF00)}); },
     {"file 1 \"TOP\": 256 bytes from $FF00 end past $FFFE"}},
    {"TapeNameTooLong",
     [] { return BuildT64Image(std::vector{MakeFile("A", 1)}, "TWENTY-FIVE CHARACTERS!!!"); },
     {"tape name", "longer than 24 characters"}},
};

class ImageRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusalTest, ThrowsAClearMessage) {
  try {
    GetParam().build();
    FAIL() << "built an image it should refuse";
  } catch (const ImageError& error) {
    for (const std::string& part : GetParam().message_parts) {
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRefusalTest, ::testing::ValuesIn(k_refusals),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST(PetsciiTest, UserTextBecomesCapitals) {
  EXPECT_EQ(PetsciiFromText("My Disk 2!", 16, "disk name"),
            Bytes({0x4D, 0x59, 0x20, 0x44, 0x49, 0x53, 0x4B, 0x20, 0x32, 0x21}));
  EXPECT_THROW(PetsciiFromText("caf\xC3\xA9", 16, "disk name"), ImageError);
}

}  // namespace
}  // namespace nastro::images
