// `nastro record` through the real capture path: PortAudio over ALSA, whose test device is
// a PCM that reads its samples from a file (the `file` plug-in over the `null` PCM), so the
// same code runs as for a user's sound card, without one.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "example_tape.h"
#include "exit_codes.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t k_example_files = 18;
// Silence after the tape, longer than --stop-after: the card's file ends with it.
constexpr int k_silence_seconds = 6;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "nastro-record-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    fs::remove_all(m_path, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// The example tape's audio as the raw samples the card hands over: PortAudio asks the
// device for 32-bit float, and the file plug-in passes the file's bytes on as they are.
void WriteCardSamples(const fs::path& wav, const fs::path& raw) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  samples.resize(samples.size() + static_cast<std::size_t>(k_silence_seconds * info.samplerate));
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// An ALSA configuration with one capture device, "tape", that plays `raw`.
void WriteAlsaConfig(const fs::path& config, const fs::path& raw) {
  std::ofstream(config) << "pcm.tape {\n"
                           "  type file\n"
                           "  slave.pcm { type null }\n"
                           "  file \"/dev/null\"\n"
                           "  infile \""
                        << raw.string()
                        << "\"\n"
                           "  format \"raw\"\n"
                           "  hint { show on description \"Test tape\" }\n"
                           "}\n"
                           // PortAudio's scan of the devices expects one it cannot open.
                           "pcm.unplugged {\n"
                           "  type plug\n"
                           "  slave.pcm \"nowhere\"\n"
                           "}\n";
}

std::vector<std::vector<uint8_t>> ProgramsIn(const fs::path& folder) {
  std::vector<std::vector<uint8_t>> programs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".prg") continue;
    const std::string text = ReadWholeFile(entry.path());
    programs.emplace_back(text.begin(), text.end());
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

TEST(Record, FindsTheExampleTapesFilesAndKeepsAFlacThatDecodesToThem) {
  const TempFolder folder;
  const fs::path wav = folder.path() / "tape.wav";
  encode::WriteAudio(wav, example::ExampleTapeCycles());
  WriteCardSamples(wav, folder.path() / "card.raw");
  WriteAlsaConfig(folder.path() / "asound.conf", folder.path() / "card.raw");
  const Environment alsa{{"ALSA_CONFIG_PATH", (folder.path() / "asound.conf").string()}};

  const CommandResult devices =
      RunCommand(NASTRO_COMMAND, {"record", "--list-devices"}, folder.path(), alsa);
  if (devices.err.find("cannot reach the sound system") != std::string::npos) {
    GTEST_SKIP() << "no ALSA here: " << devices.err;
  }
  ASSERT_EQ(devices.code, cli::k_exit_ok) << devices.err;
  EXPECT_NE(devices.out.find("tape"), std::string::npos) << devices.out;

  // --duration only guards against a device that never goes quiet.
  const CommandResult recorded =
      RunCommand(NASTRO_COMMAND,
                 {"record", "--device", "tape", "--channel", "0", "--stop-after", "2", "--duration",
                  "400", "-o", "out", "--flac", "out/tape.flac", "--json"},
                 folder.path(), alsa);
  ASSERT_EQ(recorded.code, cli::k_exit_ok) << recorded.err;
  std::size_t files = 0;
  std::vector<std::string> advice;
  bool levels = false;
  Json recording;
  std::istringstream lines(recorded.out);
  for (std::string line; std::getline(lines, line);) {
    const Json record = Json::parse(line);
    files += record["type"] == "file" ? 1U : 0U;
    levels |= record["type"] == "level";
    if (record["type"] == "advice") advice.push_back(record["kind"]);
    if (record["type"] == "recording") recording = record;
  }
  EXPECT_EQ(files, k_example_files);
  EXPECT_TRUE(levels);
  EXPECT_EQ(advice, std::vector<std::string>{"level_ok"});
  // Stopped by the silence after the tape, not by --duration.
  EXPECT_LT(recording["duration"].get<double>(), 200.0);

  const auto found = ProgramsIn(folder.path() / "out");
  ASSERT_EQ(found.size(), k_example_files);
  const CommandResult replayed =
      RunCommand(NASTRO_COMMAND, {"extract", "out/tape.flac", "-o", "replayed"}, folder.path());
  EXPECT_EQ(replayed.code, cli::k_exit_ok) << replayed.err;
  EXPECT_EQ(ProgramsIn(folder.path() / "replayed"), found);
}

}  // namespace
}  // namespace nastro::test
