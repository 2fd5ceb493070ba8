// `nastro tap` end to end: recordings, clean and worn, turned into TAP files that decode
// to the same files as the recording, cleaned or not.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "nastro_command_test_support.h"
#include "tap_reader.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// How a recording differs from the tape as written.
struct Recording {
  const char* name;
  const char* format;
  int rate = 44100;
  double jitter = 0;  // each pulse off by up to this share, either way
  float hiss = 0;     // peak, full scale 1
  bool invert = false;
};

std::vector<encode::Program> TwoPrograms() {
  return {{0x0801, PatternBytes(700, 1), encode::Program::MakeName("FIRST")},
          {0xC000, PatternBytes(300, 2), encode::Program::MakeName("SECOND")}};
}

std::vector<uint32_t> Jittered(std::vector<uint32_t> cycles, double jitter) {
  uint32_t state = 7;
  for (uint32_t& pulse : cycles) {
    state = state * 1664525U + 1013904223U;
    const double off = (static_cast<double>(state >> 8) / 16777216.0 * 2 - 1) * jitter;
    pulse = static_cast<uint32_t>(static_cast<double>(pulse) * (1 + off));
  }
  return cycles;
}

// The tape as a float WAV with hiss and, maybe, the other polarity.
void Record(const fs::path& path, const Recording& recording) {
  const std::vector<uint32_t> cycles =
      Jittered(encode::EncodeTape(recording.format, TwoPrograms()), recording.jitter);
  const fs::path clean = path.string() + ".clean.wav";
  encode::WriteAudio(clean, cycles,
                     {encode::AudioContainer::Wav, recording.rate, encode::Waveform::Rounded});
  SF_INFO info{};
  SNDFILE* in = sf_open(clean.c_str(), SFM_READ, &info);
  ASSERT_NE(in, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(in, samples.data(), info.frames);
  sf_close(in);
  fs::remove(clean);
  uint32_t state = 99;
  for (float& sample : samples) {
    state = state * 1664525U + 1013904223U;
    const float hiss = (static_cast<float>(state >> 8) / 16777216.0f * 2 - 1) * recording.hiss;
    sample = (recording.invert ? -sample : sample) * 0.7f + hiss;
  }
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr);
  sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(out);
}

// What `extract` made of a tape: each file's report and its .prg bytes.
struct Decoded {
  std::string format, name, status;
  int start = 0, end = 0;
  std::vector<uint8_t> prg;
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& file) {
  return out << file.format << " \"" << file.name << "\" " << file.start << "-" << file.end << " "
             << file.status << " " << file.prg.size() << " bytes";
}

// The TAP's data bytes.
std::vector<uint8_t> TapData(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k_tap_header_size));
  return bytes;
}

// The share of a TAP's pulses stored as one of the formats' ideal lengths, to the step.
double IdealShare(const std::vector<uint8_t>& data, std::initializer_list<const char*> formats) {
  std::set<uint8_t> ideal;
  for (const char* name : formats) {
    const FormatInfo* format = FindFormatByName(name);
    if (format == nullptr) continue;
    for (const uint32_t cycles :
         {format->bits.zero_cycles, format->bits.one_cycles, format->long_cycles}) {
      if (cycles != 0) ideal.insert(static_cast<uint8_t>(cycles / 8));
    }
  }
  const auto hits =
      std::count_if(data.begin(), data.end(), [&](uint8_t byte) { return ideal.contains(byte); });
  return static_cast<double>(hits) / static_cast<double>(data.size());
}

// The file records of `extract --json`.
std::vector<nlohmann::json> Records(const std::string& out) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    if (record["type"] == "file") records.push_back(std::move(record));
  }
  return records;
}

void PrintTo(const Recording& recording, std::ostream* out) {
  *out << recording.name;
}

class TapCommand : public NastroCommandTest {
 protected:
  // The files of the tape's own formats (a worn recording read at other speeds can give
  // another format's plug-in noise to make a damaged file of).
  std::vector<Decoded> Decode(const std::string& tape, const std::string& folder,
                              const std::string& format) {
    std::vector<Decoded> files;
    for (const nlohmann::json& line : Extract(tape, folder, {"--format", format + ",standard"})) {
      files.push_back({line["format"], line["name"], line["status"], line["start"], line["end"],
                       ReadFileBytes(Path(line["output"].get<std::string>()))});
    }
    return files;
  }
};

class TapFromRecording : public TapCommand, public testing::WithParamInterface<Recording> {};

TEST_P(TapFromRecording, DecodesAsTheRecordingDoesCleanedOrNot) {
  const Recording& recording = GetParam();
  Record(Path("tape.wav"), recording);
  const CommandResult plain = Nastro({"tap", "tape.wav", "-o", "plain.tap"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const CommandResult cleaned = Nastro({"tap", "tape.wav", "--clean", "-o", "clean.tap"});
  ASSERT_EQ(cleaned.code, 0) << cleaned.err;
  EXPECT_NE(cleaned.out.find("; each decodes as before\n"), std::string::npos) << cleaned.out;

  const std::vector<Decoded> from_audio = Decode("tape.wav", "audio", recording.format);
  ASSERT_GE(from_audio.size(), 2u);
  for (const Decoded& file : from_audio)
    EXPECT_TRUE(file.status == "ok" || file.status == "unverified") << file;
  EXPECT_EQ(Decode("plain.tap", "plain", recording.format), from_audio);
  EXPECT_EQ(Decode("clean.tap", "clean", recording.format), from_audio);

  // Cleaning puts nearly every pulse at an ideal length, where the worn recording spreads
  // them over several steps.
  // A chiocciola tape starts with a loader in the standard format.
  const auto formats = {recording.format, "standard"};
  EXPECT_GT(IdealShare(TapData(Path("clean.tap")), formats), 0.95);
  EXPECT_LT(IdealShare(TapData(Path("plain.tap")), formats), 0.8);
}

INSTANTIATE_TEST_SUITE_P(
    WornRecordings, TapFromRecording,
    testing::Values(Recording{"standard_48k_inverted", "standard", 48000, 0.05, 0.05f, true},
                    Recording{"com64_22k", "com64", 22050, 0.05, 0.03f, false},
                    Recording{"magnifici_96k_inverted", "magnifici", 96000, 0.05, 0.05f, true},
                    Recording{"poke_44k", "poke", 44100, 0.04, 0.05f, false},
                    Recording{"chiocciola_44k_inverted", "chiocciola", 44100, 0.04, 0.03f, true}),
    [](const testing::TestParamInfo<Recording>& param_info) {
      return std::string(param_info.param.name);
    });

// The host's own unit (1/44100 s) is 22 cycles; the TAP is timed more finely than that.
TEST_F(TapCommand, PulsesKeepTheirLengthsToTheCycleStep) {
  const std::vector<uint32_t> cycles = encode::EncodeTape("standard", TwoPrograms());
  encode::WriteAudio(Path("tape.wav"), cycles);
  encode::WriteTap(Path("original.tap"), cycles);
  const CommandResult result = Nastro({"tap", "tape.wav", "-o", "tape.tap"});
  ASSERT_EQ(result.code, 0) << result.err;

  const std::vector<uint8_t> made = TapData(Path("tape.tap"));
  const std::vector<uint8_t> original = TapData(Path("original.tap"));
  ASSERT_EQ(made.size(), original.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < made.size(); ++i) same += made[i] == original[i] ? 1U : 0U;
  EXPECT_GT(static_cast<double>(same) / static_cast<double>(made.size()), 0.99);
}

TEST_F(TapCommand, ATapCopiesExactlyAndCleaningLeavesADamagedFileAsMeasured) {
  const std::vector<encode::Program> programs = TwoPrograms();
  std::vector<uint32_t> cycles = encode::EncodeTape("com64", programs);
  // The last bit of the second file's last byte, before its checksum byte and trailer.
  uint32_t& bit = cycles[cycles.size() - 8 - 256 - 1];
  const encode::BitCoding& com64 = KnownFormat("com64").bits;
  bit = bit == com64.zero_cycles ? com64.one_cycles : com64.zero_cycles;
  encode::WriteTap(Path("worn.tap"), Jittered(cycles, 0.05));

  ASSERT_EQ(Nastro({"tap", "worn.tap", "-o", "copy.tap"}).code, 0);
  EXPECT_EQ(ReadFileBytes(Path("copy.tap")), ReadFileBytes(Path("worn.tap")));

  const CommandResult cleaned = Nastro({"tap", "worn.tap", "--clean", "-o", "clean.tap"});
  ASSERT_EQ(cleaned.code, 0) << cleaned.err;
  EXPECT_NE(cleaned.out.find("cleaned 1 of 2 files found"), std::string::npos) << cleaned.out;
  EXPECT_NE(cleaned.out.find("kept as measured: com64 \"SECOND\""), std::string::npos)
      << cleaned.out;
  const auto decode = [this](const std::string& tape, const std::string& folder) {
    std::vector<std::string> lines;
    const CommandResult result =
        Nastro({"extract", tape, "-o", folder, "--json", "--format", "com64", "--speed", "1"});
    EXPECT_EQ(result.code, 1) << result.err;  // the damaged file
    for (const nlohmann::json& record : Records(result.out)) {
      lines.push_back(record["name"].get<std::string>() + " " +
                      record["status"].get<std::string>() + " " +
                      std::to_string(ReadFileBytes(Path(record["output"])).size()));
    }
    return lines;
  };
  const std::vector<std::string> measured = decode("worn.tap", "worn");
  EXPECT_EQ(measured, (std::vector<std::string>{"FIRST ok 702", "SECOND checksum error 302"}));
  EXPECT_EQ(decode("clean.tap", "clean"), measured);
}

// A version 1 TAP's pulses in cycles: a byte of eight cycles a step, or a zero and three
// bytes of cycles.
std::vector<uint32_t> TapCycles(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> cycles;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != 0) {
      cycles.push_back(data[i] * 8U);
    } else if (i + 3 < data.size()) {
      cycles.push_back(uint32_t{data[i + 1]} | uint32_t{data[i + 2]} << 8U |
                       uint32_t{data[i + 3]} << 16U);
      i += 3;
    }
  }
  return cycles;
}

// Every pulse of every block a plug-in decoded becomes ideal, the first of a pilot after a
// pause too; pauses, and the trailers no plug-in reads, stay as measured.
TEST_F(TapCommand, CleaningRewritesEveryPulseOfEachDecodedBlock) {
  for (const char* name : {"com64", "standard"}) {
    const FormatInfo& format = *FindFormatByName(name);
    const std::vector<uint32_t> ideal = encode::EncodeTape(name, TwoPrograms());
    // Played 3% slow, so no pulse is ideal until it is rewritten.
    std::vector<uint32_t> slow = ideal;
    for (uint32_t& pulse : slow) pulse = pulse * 103 / 100;
    encode::WriteTap(Path("slow.tap"), slow);
    const CommandResult cleaned =
        Nastro({"tap", "slow.tap", "--clean", "-o", "clean.tap", "--force", "-f", name});
    ASSERT_EQ(cleaned.code, 0) << cleaned.err;
    const std::vector<uint32_t> result = TapCycles(TapData(Path("clean.tap")));
    ASSERT_EQ(result.size(), ideal.size()) << name;

    const std::set<uint32_t> lengths = {format.bits.zero_cycles, format.bits.one_cycles,
                                        format.long_cycles};
    std::size_t stretch_start = 0;
    for (std::size_t i = 0; i <= ideal.size(); ++i) {
      if (i < ideal.size() && lengths.contains(ideal[i])) continue;
      // ideal[stretch_start, i) lies between pauses; its trailer is its last run of one
      // length.
      std::size_t trailer = i;
      while (trailer > stretch_start + 1 && ideal[trailer - 1] == ideal[i - 1]) --trailer;
      for (std::size_t k = stretch_start; k < trailer; ++k) {
        EXPECT_EQ(result[k], ideal[k])
            << name << " pulse " << k << " of " << stretch_start << "-" << i;
      }
      if (i < ideal.size()) {
        EXPECT_NEAR(result[i], slow[i], 8) << name << " pause " << i;
      }
      stretch_start = i + 1;
    }
  }
}

TEST_F(TapCommand, NtscTapeSaysSoAndDecodesTheSame) {
  Record(Path("tape.wav"), {"", "com64", 44100, 0.03, 0.02f, false});
  const CommandResult result = Nastro({"tap", "tape.wav", "--ntsc", "-o", "ntsc.tap"});
  ASSERT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("NTSC (1022730 Hz)"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(Path("ntsc.tap")).at(14), 1);  // the header's video standard
  EXPECT_EQ(Decode("ntsc.tap", "ntsc", "com64"), Decode("tape.wav", "audio", "com64"));
}

TEST_F(TapCommand, StandardInputGivesWhatTheFileGives) {
  Record(Path("tape.wav"), {"", "poke", 44100, 0.03, 0.02f, true});
  ASSERT_EQ(Nastro({"tap", "tape.wav", "-o", "file.tap"}).code, 0);
  const CommandResult piped =
      RunCommand(NASTRO_COMMAND, {"tap", "-", "-o", "piped.tap"}, dir(), {}, Path("tape.wav"));
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(ReadFileBytes(Path("piped.tap")), ReadFileBytes(Path("file.tap")));
}

TEST_F(TapCommand, NeverReplacesAFileUnlessForcedAndWritesNothingForABadTape) {
  Record(Path("tape.wav"), {"", "com64", 44100, 0, 0, false});
  WriteFile("taken.tap", {'k', 'e', 'e', 'p'});
  const CommandResult refused = Nastro({"tap", "tape.wav", "-o", "taken.tap"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("taken.tap: already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(Path("taken.tap")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(Nastro({"tap", "tape.wav", "-o", "taken.tap", "--force"}).code, 0);
  EXPECT_GT(ReadFileBytes(Path("taken.tap")).size(), 1000u);

  WriteFile("words.wav", {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'p', 'e'});
  for (const bool clean : {false, true}) {
    std::vector<std::string> args{"tap", "words.wav", "-o", "out.tap"};
    if (clean) args.emplace_back("--clean");
    const CommandResult bad = Nastro(args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("words.wav"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(Path("out.tap")));
  }
  // Nothing but the files the test made: no staging file left behind.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"tape.wav", "taken.tap", "words.wav"}));
}

}  // namespace
}  // namespace nastro::test
