// `nastro make` then `nastro extract` with no flags at all: every plug-in runs, the speed
// is calibrated, and the tape gives back exactly its programs, clean, and nothing else.
// The programs are random (a few seeds), from 40 bytes to 12 KB, several to a tape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "format_registry.h"
#include "nastro_command_test_support.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// The chiocciola loader nastro writes before each chiocciola program: a standard file of
// its own.
constexpr uint16_t k_loader_start = 0x02BA;
constexpr uint16_t k_loader_end = 0x032C;
constexpr std::size_t k_smallest = 40;
constexpr std::size_t k_largest = 12 * 1024;

struct Program {
  std::string file;
  uint16_t load;
  std::vector<uint8_t> data;
  std::string name;  // as the file is called, and so the tape name
};

// Three programs: the seed's first sizes are the extremes, the rest drawn evenly on a log
// scale between them; load addresses anywhere the program fits below $FFFF.
std::vector<Program> RandomPrograms(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> log_size(std::log(double{k_smallest}),
                                                  std::log(double{k_largest}));
  std::vector<Program> programs;
  for (std::size_t i = 0; i < 3; ++i) {
    auto size = static_cast<std::size_t>(std::exp(log_size(random)));
    if (i == seed % 3) size = k_smallest;
    if (i == (seed + 1) % 3) size = k_largest;
    std::uniform_int_distribution<unsigned> load(0x0400, static_cast<unsigned>(0xFFFF - size));
    Program program;
    program.name = "P" + std::to_string(seed) + "N" + std::to_string(i);
    program.file = program.name + ".prg";
    program.load = static_cast<uint16_t>(load(random));
    program.data.resize(size);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (uint8_t& value : program.data) value = static_cast<uint8_t>(byte(random));
    programs.push_back(std::move(program));
  }
  return programs;
}

using Case = std::tuple<FormatInfo, const char*, unsigned>;  // format, medium, seed

class PlainExtract : public NastroCommandTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PlainExtract, GivesExactlyTheProgramsOnTheTape) {
  const auto& [format, extension, seed] = GetParam();
  const std::vector<Program> programs = RandomPrograms(seed);
  std::vector<std::string> make{"make"};
  for (const Program& program : programs) {
    WriteFile(program.file, PrgBytes(program.load, program.data));
    make.push_back(program.file);
  }
  const std::string tape = std::string("tape.") + extension;
  make.insert(make.end(), {"--format", std::string(format.name), "-o", tape});
  const CommandResult made = Nastro(make);
  ASSERT_EQ(made.code, 0) << made.err;

  // Extract fails the test unless the command exits 0, which it does only when every file
  // is clean.
  const std::vector<nlohmann::json> files = Extract(tape, "out", {});
  const bool with_loaders = format.name == "chiocciola";
  // A Burner tape opens with the boot that sets its loader up, a standard file of its own.
  const bool with_boot = format.name == "burner";
  ASSERT_EQ(files.size(), programs.size() * (with_loaders ? 2 : 1) + (with_boot ? 1 : 0));
  std::size_t next = 0;
  if (with_boot) {
    const nlohmann::json& boot = files[next++];
    EXPECT_EQ(boot["format"], "standard");
    EXPECT_EQ(boot["status"], "ok");
  }
  for (const Program& program : programs) {
    SCOPED_TRACE(program.file);
    if (with_loaders) {
      const nlohmann::json& loader = files[next++];
      EXPECT_EQ(loader["format"], "standard");
      EXPECT_EQ(loader["start"], k_loader_start);
      EXPECT_EQ(loader["end"], k_loader_end);
      EXPECT_EQ(loader["status"], "ok");
    }
    const nlohmann::json& file = files[next++];
    const encode::Program loaded = AsLoaded(format, {program.load, program.data});
    EXPECT_EQ(file["format"], format.name);
    EXPECT_EQ(file["status"], format.checksummed ? "ok" : "unverified");
    EXPECT_EQ(file["start"], loaded.load_address);
    if (format.carries_name) {
      EXPECT_EQ(file["name"], program.name);
    }
    EXPECT_EQ(ReadFileBytes(Path(file["output"].get<std::string>())),
              PrgBytes(loaded.load_address, loaded.data));
  }
}

// A TAP (version 1, as nastro writes it) played at half speed: every pulse twice as long.
std::vector<uint8_t> AtHalfSpeed(const std::vector<uint8_t>& tap) {
  constexpr std::size_t k_header = 20;
  std::vector<uint8_t> played(tap.begin(), tap.begin() + k_header);
  const auto long_pulse = [&](uint32_t cycles) {
    played.insert(played.end(), {0, static_cast<uint8_t>(cycles), static_cast<uint8_t>(cycles >> 8),
                                 static_cast<uint8_t>(cycles >> 16)});
  };
  for (std::size_t i = k_header; i < tap.size();) {
    if (tap[i] == 0) {
      const uint32_t cycles =
          tap[i + 1] | (uint32_t{tap[i + 2]} << 8) | (uint32_t{tap[i + 3]} << 16);
      long_pulse(2 * cycles);
      i += 4;
    } else if (tap[i] < 128) {
      played.push_back(static_cast<uint8_t>(2 * tap[i++]));
    } else {
      long_pulse(16U * tap[i++]);
    }
  }
  const auto size = static_cast<uint32_t>(played.size() - k_header);
  for (std::size_t i = 0; i < 4; ++i) played[16 + i] = static_cast<uint8_t>(size >> (8 * i));
  return played;
}

// What was judged not to be a file is not written, and --json says what it was and why:
// a poke tape played at half speed has Com 64's pulse lengths, and the Com 64 pass as
// recorded reads a header from one poke file and data from the next.
TEST_F(NastroCommandTest, JsonListsTheClaimsJudgedNotToBeFiles) {
  std::vector<std::string> make{"make"};
  for (const Program& program : RandomPrograms(1)) {
    WriteFile(program.file, PrgBytes(program.load, program.data));
    make.push_back(program.file);
  }
  make.insert(make.end(), {"--format", "poke", "-o", "poke.tap"});
  ASSERT_EQ(Nastro(make).code, 0);
  WriteFile("slow.tap", AtHalfSpeed(ReadFileBytes(Path("poke.tap"))));
  const CommandResult extracted = Nastro({"extract", "slow.tap", "--json", "-o", "out"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  std::size_t misdetections = 0;
  std::istringstream lines(extracted.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["type"] != "misdetection") continue;
    ++misdetections;
    EXPECT_EQ(record["format"], "com64");
    EXPECT_FALSE(record["misdetection"].get<std::string>().empty());
    EXPECT_EQ(record["output"], "");
  }
  EXPECT_GE(misdetections, 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 3);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& case_info) {
  const auto& [format, extension, seed] = case_info.param;
  return std::string(format.name) + "_" + extension + "_seed" + std::to_string(seed);
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndMedium, PlainExtract,
                         ::testing::Combine(::testing::ValuesIn(k_formats),
                                            ::testing::Values("tap", "wav", "flac"),
                                            ::testing::Values(1U, 2U, 3U)),
                         CaseName);

}  // namespace
}  // namespace nastro::test
