// A tape played on a deck that runs slow or fast, with no flags: `nastro make` writes it,
// every pulse is stretched by the one factor (TAP: each pulse's length; audio: the same
// samples played at another rate), and `nastro extract` must give back exactly the
// programs, clean, and nothing else. Automatic speed promises 0.5x to 1.5x for the turbos
// and 0.7x to 1.4x for the standard format, every medium.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "example_tape.h"
#include "format_registry.h"
#include "nastro_command_test_support.h"
#include "pulse_train.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// The TAP's pulses in cycles (version 1: a 0 byte and 24 bits for a long one).
std::vector<uint32_t> TapCycles(const std::vector<uint8_t>& tap) {
  constexpr std::size_t k_header = 20;
  std::vector<uint32_t> cycles;
  for (std::size_t i = k_header; i < tap.size();) {
    if (tap[i] != 0) {
      cycles.push_back(8U * tap[i]);
      ++i;
      continue;
    }
    if (i + 3 >= tap.size()) break;
    cycles.push_back(uint32_t{tap[i + 1]} | (uint32_t{tap[i + 2]} << 8U) |
                     (uint32_t{tap[i + 3]} << 16U));
    i += 4;
  }
  return cycles;
}

// A deck at `speed` times the recording's: every pulse that much shorter.
void PlayTap(const fs::path& from, const fs::path& to, double speed) {
  std::vector<uint32_t> cycles = TapCycles(ReadFileBytes(from));
  for (uint32_t& length : cycles) {
    length = static_cast<uint32_t>(std::lround(length / speed));
  }
  encode::WriteTap(to, cycles);
}

// The same samples at `speed` times the rate.
void PlayAudio(const fs::path& from, const fs::path& to, double speed) {
  SF_INFO in_info{};
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> in(sf_open(from.c_str(), SFM_READ, &in_info),
                                                       &sf_close);
  ASSERT_TRUE(in) << sf_strerror(nullptr);
  std::vector<short> samples(static_cast<std::size_t>(in_info.frames * in_info.channels));
  ASSERT_EQ(sf_readf_short(in.get(), samples.data(), in_info.frames), in_info.frames);
  SF_INFO out_info = in_info;
  out_info.samplerate = static_cast<int>(std::lround(in_info.samplerate * speed));
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> out(sf_open(to.c_str(), SFM_WRITE, &out_info),
                                                        &sf_close);
  ASSERT_TRUE(out) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_short(out.get(), samples.data(), in_info.frames), in_info.frames);
}

struct OffSpeedCase {
  const char* format;
  const char* extension;
  double speed;
  // Sizes of the programs on the tape: small ones and up to 12 KB.
  std::vector<std::size_t> sizes;
};

void PrintTo(const OffSpeedCase& c, std::ostream* out) {
  *out << c.format << " " << c.extension << " at " << c.speed;
}

std::vector<OffSpeedCase> Cases() {
  const std::vector<std::vector<std::size_t>> sizes = {
      {40, 12288}, {517, 3001}, {12287, 41}, {1999, 250}, {64, 6000, 333}};
  std::vector<OffSpeedCase> cases;
  std::size_t seed = 0;
  // The standard format first, then the registry's order: each case's program sizes follow
  // from its place in this list.
  std::vector<const FormatInfo*> rows = {FindFormatByName("standard")};
  for (const FormatInfo& row : k_formats) {
    if (row.name != "standard") rows.push_back(&row);
  }
  for (const FormatInfo* row : rows) {
    const char* format = row->name.data();  // the registry's names are string literals
    const bool turbo = row->name != "standard";
    const std::vector<double> speeds =
        turbo ? std::vector<double>{0.5, 0.7, 1.4, 1.5} : std::vector<double>{0.7, 1.4};
    for (const char* extension : {"tap", "wav", "flac"}) {
      for (const double speed : speeds) {
        cases.push_back({format, extension, speed, sizes[seed++ % sizes.size()]});
      }
    }
  }
  return cases;
}

class OffSpeed : public NastroCommandTest, public ::testing::WithParamInterface<OffSpeedCase> {};

TEST_P(OffSpeed, GivesExactlyTheProgramsCleanWithNoFlags) {
  const OffSpeedCase& c = GetParam();
  std::vector<std::string> make = {"make"};
  std::vector<std::vector<uint8_t>> programs;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    programs.push_back(PatternBytes(c.sizes[i], static_cast<uint8_t>(c.sizes[i] + i)));
    const std::string name = "prog" + std::to_string(i) + ".prg";
    WriteFile(name, PrgBytes(0x0801, programs.back()));
    make.push_back(name);
  }
  const std::string recorded = std::string("recorded.") + c.extension;
  const std::string played = std::string("played.") + c.extension;
  make.insert(make.end(), {"--format", c.format, "-o", recorded});
  const CommandResult made = Nastro(make);
  ASSERT_EQ(made.code, 0) << made.err;
  if (std::string(c.extension) == "tap") {
    PlayTap(Path(recorded), Path(played), c.speed);
  } else {
    PlayAudio(Path(recorded), Path(played), c.speed);
  }

  const FormatInfo* known = FindFormatByName(c.format);
  ASSERT_NE(known, nullptr);
  const FormatInfo format = *known;
  const std::vector<nlohmann::json> files = Extract(played, "out", {});
  // A chiocciola program comes after a loader of its own; a Burner tape opens with one boot.
  const bool with_loaders = std::string(c.format) == "chiocciola";
  const bool with_boot = std::string(c.format) == "burner";
  std::size_t program = 0;
  for (const nlohmann::json& file : files) {
    SCOPED_TRACE(file.dump());
    ASSERT_TRUE(file["status"] == "ok" || file["status"] == "unverified");
    if ((with_loaders || with_boot) && file["format"] == "standard") {
      EXPECT_NE(file["output"].get<std::string>().find("(loader)"), std::string::npos)
          << "the loader is named as the loader, not as the program";
      continue;
    }
    ASSERT_LT(program, programs.size()) << "a file the tape does not hold";
    EXPECT_EQ(file["format"], c.format);
    const fs::path written = Path(file["output"].get<std::string>());
    const encode::Program loaded = AsLoaded(format, {0x0801, programs[program]});
    EXPECT_EQ(ReadFileBytes(written), PrgBytes(loaded.load_address, loaded.data)) << written;
    ++program;
  }
  EXPECT_EQ(program, programs.size());
  EXPECT_EQ(files.size(), programs.size() * (with_loaders ? 2 : 1) + (with_boot ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndMedium, OffSpeed, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OffSpeedCase>& param) {
                           return std::string(param.param.format) + "_" + param.param.extension +
                                  "_at_" + std::to_string(std::lround(param.param.speed * 100));
                         });

// A commercial tape as it is sold: a loader in the standard format, then the turbo blocks
// it loads, played slow or fast. The turbo's stretch of tape must not take the speed of the
// loader's, nor the loader's that of the turbo, though some turbos' pilots are short.
struct LoaderThenTurboCase {
  const char* format;
  double speed;
};

void PrintTo(const LoaderThenTurboCase& c, std::ostream* out) {
  *out << c.format << " at " << c.speed;
}

class LoaderThenTurbo : public NastroCommandTest,
                        public ::testing::WithParamInterface<LoaderThenTurboCase> {};

TEST_P(LoaderThenTurbo, GivesTheLoaderAndEveryBlockClean) {
  const LoaderThenTurboCase& c = GetParam();
  const encode::Program loader{0x0801, PatternBytes(200, 1), encode::Program::MakeName("LOADER")};
  const std::vector<encode::Program> blocks = {
      {0x4000, PatternBytes(3000, 2), encode::Program::MakeName("PART 1")},
      {0x8000, PatternBytes(2000, 3), encode::Program::MakeName("PART 2")}};
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&loader, 1));
  encode::PulseTrain gap;
  gap.Gap(encode::k_gap_between_files_seconds);
  cycles.insert(cycles.end(), gap.cycles().begin(), gap.cycles().end());
  const std::vector<uint32_t> turbo = encode::EncodeTape(c.format, blocks);
  cycles.insert(cycles.end(), turbo.begin(), turbo.end());
  for (uint32_t& length : cycles) length = static_cast<uint32_t>(std::lround(length / c.speed));
  encode::WriteTap(Path("sold.tap"), cycles);

  const std::vector<nlohmann::json> files = Extract("sold.tap", "out", {});
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[0]["format"], "standard");
  EXPECT_EQ(ReadFileBytes(Path(files[0]["output"].get<std::string>())),
            PrgBytes(loader.load_address, loader.data));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const nlohmann::json& file = files[i + 1];
    SCOPED_TRACE(file.dump());
    EXPECT_EQ(file["format"], c.format);
    EXPECT_EQ(file["status"], "ok");
    EXPECT_EQ(ReadFileBytes(Path(file["output"].get<std::string>())),
              PrgBytes(blocks[i].load_address, blocks[i].data));
  }
}

INSTANTIATE_TEST_SUITE_P(CommercialTurbos, LoaderThenTurbo,
                         ::testing::Values(LoaderThenTurboCase{"usgold", 0.8},
                                           LoaderThenTurboCase{"usgold", 1.25},
                                           LoaderThenTurboCase{"microload", 0.8},
                                           LoaderThenTurboCase{"microload", 1.25}),
                         [](const ::testing::TestParamInfo<LoaderThenTurboCase>& param) {
                           return std::string(param.param.format) + "_at_" +
                                  std::to_string(std::lround(param.param.speed * 100));
                         });

// The example tape, every format three times over, played uniformly slow or fast.
class ExampleOffSpeed : public NastroCommandTest, public ::testing::WithParamInterface<double> {};

TEST_P(ExampleOffSpeed, GivesEveryFile) {
  PlayTap(fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap", Path("example.tap"),
          GetParam());
  const std::vector<nlohmann::json> files = Extract("example.tap", "out", {});
  EXPECT_EQ(files.size(), example::ExampleFileCount());
  for (const nlohmann::json& file : files) {
    EXPECT_TRUE(file["status"] == "ok" || file["status"] == "unverified") << file.dump();
  }
  const auto count = [&](const char* format) {
    return std::count_if(files.begin(), files.end(),
                         [&](const nlohmann::json& file) { return file["format"] == format; });
  };
  EXPECT_EQ(count("poke"), 3);
  EXPECT_EQ(count("chiocciola"), 3);
  EXPECT_EQ(count("standard"), 6);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ExampleOffSpeed, ::testing::Values(0.5, 0.7, 1.2, 1.3, 1.4, 1.5),
                         [](const ::testing::TestParamInfo<double>& param) {
                           return "at_" + std::to_string(std::lround(param.param * 100));
                         });

}  // namespace
}  // namespace nastro::test
