// `nastro make` then `nastro extract`, through the built command, gives back every .prg
// byte for byte: every format, every medium, and audio that a real deck has bent.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "format_registry.h"
#include "nastro_command_test_support.h"
#include "tape_encoder.h"
#include "waveform_generator.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

struct MediumCase {
  const char* label;
  const char* extension;
  std::vector<std::string> make_args;
  std::vector<std::string> extract_args;
};

// Readable case names in test listings, where gtest would dump the bytes.
void PrintTo(const MediumCase& medium, std::ostream* out) {
  *out << medium.label;
}

const MediumCase k_media[] = {
    {"tap", ".tap", {}, {}},
    {"wav", ".wav", {}, {}},
    {"flac48k", ".flac", {"--rate", "48000"}, {}},
    {"wav_rounded", ".wav", {"--wave", "rounded"}, {}},
};

// A program as a .prg file on disk, and what extract should say of it.
struct ProgramCase {
  std::string file;
  uint16_t load;
  std::size_t size;
  std::string name;  // the tape name, from the file's name
  bool wraps;
};

const ProgramCase k_small_programs[] = {
    // One byte; the name folds a UTF-8 letter and an underscore to '-'.
    {"on\xC3\xA9_x.prg", 0x1000, 1, "ON--X", false},
    // A page; punctuation that the output file name has to spell as #XX, and a leading '.'.
    {".page \"#$%&'*?.prg", 0xC000, 256, ".PAGE \"#$%&'*?", false},
    // Runs from $FF00 past $FFFF to $0100.
    {"wrap.prg", 0xFF00, 0x200, "WRAP", true},
};

std::string NameHex(const std::string& name) {
  std::string padded = name;
  padded.resize(16, ' ');
  std::string hex;
  for (const char c : padded) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<uint8_t>(c);
    hex += k_digits[byte >> 4];
    hex += k_digits[byte & 15];
  }
  return hex;
}

class RoundTripBase : public NastroCommandTest {
 protected:
  // Writes the programs the format can carry as .prg files, in tape order.
  std::vector<ProgramCase> WritePrograms(const FormatInfo& format,
                                         std::span<const ProgramCase> programs) {
    std::vector<ProgramCase> written;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const ProgramCase& program = programs[i];
      if (program.wraps && !format.end_may_wrap) continue;
      WriteFile(program.file,
                PrgBytes(program.load, PatternBytes(program.size, static_cast<uint8_t>(i))));
      written.push_back(program);
    }
    return written;
  }

  void Make(const FormatInfo& format, const std::vector<ProgramCase>& programs,
            const std::string& tape, const std::vector<std::string>& args) {
    std::vector<std::string> words{"make"};
    for (const ProgramCase& program : programs) words.push_back(program.file);
    words.insert(words.end(), {"--format", std::string(format.name), "-o", tape});
    words.insert(words.end(), args.begin(), args.end());
    const CommandResult made = Nastro(words);
    ASSERT_EQ(made.code, 0) << made.err;
  }

  // Extracts the tape with the format's own plug-in and compares file by file.
  void ExpectExtracted(const FormatInfo& format, const std::vector<ProgramCase>& programs,
                       const std::string& tape, std::vector<std::string> args) {
    args.insert(args.end(), {"--format", std::string(format.name)});
    const std::vector<nlohmann::json> files = Extract(tape, "out", args);
    ASSERT_EQ(files.size(), programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const ProgramCase& program = programs[i];
      const nlohmann::json& file = files[i];
      SCOPED_TRACE(program.file);
      EXPECT_EQ(file["status"], format.checksummed ? "ok" : "unverified");
      EXPECT_EQ(file["start"], program.load);
      const std::size_t loaded = std::max(program.size, format.padded_below);
      EXPECT_EQ(file["end"], static_cast<uint16_t>(program.load + loaded));
      EXPECT_EQ(file["name_hex"], NameHex(format.carries_name ? program.name : ""));
      const std::vector<uint8_t> prg = ReadFileBytes(Path(program.file));
      EXPECT_EQ(ReadFileBytes(Path(file["output"].get<std::string>())),
                PrgAsLoaded(format, program.load, {prg.begin() + 2, prg.end()}));
    }
  }
};

class RoundTrip : public RoundTripBase,
                  public ::testing::WithParamInterface<std::tuple<FormatInfo, MediumCase>> {};

// Several programs on one tape, with gaps between them, each back under its own name.
TEST_P(RoundTrip, SmallProgramsShareOneTape) {
  const auto& [format, medium] = GetParam();
  const std::vector<ProgramCase> programs = WritePrograms(format, k_small_programs);
  const std::string tape = std::string("tape") + medium.extension;
  Make(format, programs, tape, medium.make_args);
  ExpectExtracted(format, programs, tape, medium.extract_args);
}

// Everything from the end of the BASIC start to the top of memory: the end address
// wraps to $0000 on every format, the standard one included.
TEST_P(RoundTrip, ProgramUpToTopOfMemory) {
  const auto& [format, medium] = GetParam();
  const ProgramCase full[] = {{"full.prg", 0x0801, 0x10000 - 0x0801, "FULL", false}};
  const std::vector<ProgramCase> programs = WritePrograms(format, full);
  const std::string tape = std::string("full") + medium.extension;
  Make(format, programs, tape, medium.make_args);
  ExpectExtracted(format, programs, tape, medium.extract_args);
}

std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<FormatInfo, MediumCase>>& case_info) {
  return std::string(std::get<0>(case_info.param).name) + "_" + std::get<1>(case_info.param).label;
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndMedium, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(k_formats),
                                            ::testing::ValuesIn(k_media)),
                         CaseName);

class NamedRoundTrip : public RoundTripBase, public ::testing::WithParamInterface<FormatInfo> {};

// --name: every byte a tape name takes, lower case stored as upper case; the medium plays
// no part in names, so a TAP file does.
TEST_P(NamedRoundTrip, NameGivenOnTheCommandLine) {
  const FormatInfo& format = GetParam();
  const ProgramCase program{"plain.prg", 0x0801, 20, " .A/B:<=>@[];?!\"", false};
  const std::vector<ProgramCase> programs = WritePrograms(format, std::span(&program, 1));
  Make(format, programs, "named.tap", {"--name", " .a/b:<=>@[];?!\""});
  ExpectExtracted(format, programs, "named.tap", {});
}

std::string FormatInfoName(const ::testing::TestParamInfo<FormatInfo>& case_info) {
  return std::string(case_info.param.name);
}

INSTANTIATE_TEST_SUITE_P(NamedFormats, NamedRoundTrip,
                         ::testing::Values(k_formats[0], k_formats[3], k_formats[4]),
                         FormatInfoName);

// Audio as a worn deck plays it back: off speed, inverted, hissing.
struct Distortion {
  const char* label;
  double speed;  // pulse lengths are multiplied by this
  bool invert;
  double noise;  // standard deviation, as a share of the full swing
};

void PrintTo(const Distortion& distortion, std::ostream* out) {
  *out << distortion.label;
}

const Distortion k_distortions[] = {
    {"slow5", 1.05, false, 0}, {"fast5", 0.95, false, 0}, {"inverted", 1, true, 0},
    {"noise", 1, false, 0.15}, {"all", 1.05, true, 0.15},
};

// Writes the tape as 16-bit mono WAV at 44.1 kHz, with the distortion applied.
void WriteDistortedWav(const fs::path& path, const std::vector<uint32_t>& cycles,
                       const Distortion& distortion) {
  std::vector<uint32_t> stretched;
  stretched.reserve(cycles.size());
  for (const uint32_t length : cycles) {
    stretched.push_back(static_cast<uint32_t>(std::lround(length * distortion.speed)));
  }
  constexpr int k_rate = 44100;
  encode::WaveformGenerator generator(stretched, k_rate, encode::Waveform::Square);
  std::mt19937 random(20240615);
  std::normal_distribution<double> hiss(0,
                                        distortion.noise * encode::WaveformGenerator::k_amplitude);

  SF_INFO info{};
  info.samplerate = k_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_WRITE, &info),
                                                         &sf_close);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> block(4096);
  while (const std::size_t count = generator.Fill(block)) {
    for (std::size_t i = 0; i < count; ++i) {
      double sample = static_cast<double>(block[i]) * (distortion.invert ? -1 : 1);
      if (distortion.noise > 0) sample += hiss(random);
      block[i] = static_cast<int16_t>(std::clamp(std::lround(sample), -32768L, 32767L));
    }
    ASSERT_EQ(sf_writef_short(file.get(), block.data(), static_cast<sf_count_t>(count)),
              static_cast<sf_count_t>(count));
  }
}

class DistortedRoundTrip
    : public RoundTripBase,
      public ::testing::WithParamInterface<std::tuple<FormatInfo, Distortion>> {};

TEST_P(DistortedRoundTrip, DecodesWithoutHelp) {
  const auto& [format, distortion] = GetParam();
  std::vector<encode::Program> tape_programs;
  std::vector<ProgramCase> programs;
  for (const ProgramCase& program : k_small_programs) {
    if (program.wraps && !format.end_may_wrap) continue;
    encode::Program encoded{program.load,
                            PatternBytes(program.size, static_cast<uint8_t>(programs.size())),
                            encode::Program::MakeName(program.name)};
    WriteFile(program.file, PrgBytes(encoded.load_address, encoded.data));
    tape_programs.push_back(std::move(encoded));
    programs.push_back(program);
  }
  WriteDistortedWav(Path("bent.wav"), encode::EncodeTape(format.name, tape_programs), distortion);
  ExpectExtracted(format, programs, "bent.wav", {});
}

std::string DistortedCaseName(
    const ::testing::TestParamInfo<std::tuple<FormatInfo, Distortion>>& case_info) {
  return std::string(std::get<0>(case_info.param).name) + "_" + std::get<1>(case_info.param).label;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, DistortedRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(k_formats),
                                            ::testing::ValuesIn(k_distortions)),
                         DistortedCaseName);

}  // namespace
}  // namespace nastro::test
