// One tape, one answer: `extract --json`, `info --json` and the page's report (a serve run,
// in process) agree on the files, their names, their spans and the tape's length, with no
// flags and no settings, on tapes where the defaults matter: one that must be read at a calibrated
// speed, and a stereo recording with the tape on its second channel.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "example_tape.h"
#include "nastro_command_test_support.h"
#include "plugin_catalog.h"
#include "run_settings.h"
#include "serve_run.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr double k_ms = 0.0011;  // both sides round to the millisecond

// The records one front end gave for one tape (held in vectors, whose moves never throw).
struct Answer {
  std::vector<Json> files;
  std::vector<Json> tapes;  // one
  std::string err;
  [[nodiscard]] const Json& tape() const { return tapes.at(0); }
};

Answer ParseLines(const CommandResult& result) {
  Answer answer;
  answer.err = result.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    Json record = Json::parse(line);
    if (record["type"] == "file") answer.files.push_back(record);
    if (record["type"] == "tape") answer.tapes.push_back(record);
  }
  return answer;
}

// The page's run of one uploaded tape with the page's defaults (every format, no speed and
// no channel chosen), as it streams it: the "tape" event and the warnings.
struct PageAnswer {
  std::vector<Json> tapes;  // one
  std::vector<std::string> warnings;
  [[nodiscard]] const Json& tape() const { return tapes.at(0); }
};

PageAnswer PageReport(const fs::path& tape, const std::string& channel = "") {
  const fs::path root = fs::current_path();  // the tests run beside plugins/
  const std::vector<core::PluginChoice> plugins = serve::ChoicesFor(ListPlugins(root));
  serve::RunSettings settings = serve::ParseRunSettings("", "", plugins, channel);
  std::mutex shared_plugins;
  std::vector<serve::UploadedTape> uploads;
  uploads.push_back({tape.filename().string(), ReadFileBytes(tape)});
  serve::ServeRun run("front-ends", root, std::move(settings), std::move(uploads), shared_plugins);
  run.Start();
  PageAnswer answer;
  std::string text;
  std::size_t next = 0;
  uint64_t progress = 0;
  for (;;) {
    const serve::EventLog::Batch batch =
        run.events().Read(next, progress, std::chrono::milliseconds(200));
    text += batch.text;
    next = batch.next;
    progress = batch.progress;
    if (batch.ended) break;
  }
  std::istringstream messages(text);
  std::string event;
  for (std::string line; std::getline(messages, line);) {
    if (line.starts_with("event: ")) event = line.substr(7);
    if (!line.starts_with("data: ")) continue;
    const Json data = Json::parse(line.substr(6));
    if (event == "tape") answer.tapes.push_back(data);
    if (event == "warning") answer.warnings.push_back(data["text"]);
  }
  return answer;
}

class FrontEnds : public NastroCommandTest {
 protected:
  Answer ExtractJson(const fs::path& tape, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"extract", tape.string(), "--json", "-o",
                                  Path("out-" + std::to_string(m_runs++)).string()};
    args.insert(args.end(), more.begin(), more.end());
    return ParseLines(Nastro(args));
  }
  Answer InfoJson(const fs::path& tape) {
    return ParseLines(Nastro({"info", tape.string(), "--json"}));
  }

  // The three answers for one tape, held side by side.
  void ExpectAgreement(const fs::path& tape, std::size_t expected_files) {
    const Answer extracted = ExtractJson(tape);
    const Answer info = InfoJson(tape);
    const PageAnswer page = PageReport(tape);
    ASSERT_EQ(extracted.files.size(), expected_files) << extracted.err;
    ASSERT_EQ(info.files.size(), expected_files) << info.err;
    ASSERT_EQ(page.tape()["files"].size(), expected_files);

    const double duration = extracted.tape()["duration"];
    EXPECT_NEAR(info.tape()["duration"].get<double>(), duration, k_ms);
    EXPECT_NEAR(page.tape()["duration"].get<double>(), duration, k_ms);
    EXPECT_EQ(info.tape()["pulses"], extracted.tape()["pulses"]);
    EXPECT_EQ(page.tape()["pulses"], extracted.tape()["pulses"]);

    for (std::size_t i = 0; i < expected_files; ++i) {
      SCOPED_TRACE("file " + std::to_string(i + 1));
      const Json& command = extracted.files[i];
      const Json& listed = info.files[i];
      const Json& shown = page.tape()["files"][i];
      EXPECT_TRUE(command["status"] == "ok" || command["status"] == "unverified") << command;
      for (const char* field : {"format", "name", "start", "end", "size", "status", "speed"}) {
        EXPECT_EQ(listed[field], command[field]) << field;
        EXPECT_EQ(shown[field], command[field]) << field;
      }
      // The page downloads each file under the name extract writes it under.
      EXPECT_EQ(shown["download"].get<std::string>(),
                fs::path(command["output"].get<std::string>()).filename().string());
      EXPECT_EQ(listed["position"], command["position"]);
      EXPECT_EQ(listed["position_end"], command["position_end"]);
      EXPECT_NEAR(shown["position"].get<double>(), command["position"].get<double>(), k_ms);
      EXPECT_NEAR(shown["position"].get<double>() + shown["length"].get<double>(),
                  command["position_end"].get<double>(), k_ms);
      // A span is where the file lies, not a guess past its end.
      EXPECT_GT(command["position_end"].get<double>(), command["position"].get<double>());
      EXPECT_LE(command["position_end"].get<double>(), duration);
      if (i + 1 < expected_files) {
        EXPECT_LE(command["position_end"].get<double>(),
                  extracted.files[i + 1]["position"].get<double>() + k_ms);
      }
    }
    // The stretches no file covers, the same in both maps.
    ASSERT_EQ(info.tape()["undecoded"].size(), page.tape()["undecoded"].size());
    for (std::size_t i = 0; i < page.tape()["undecoded"].size(); ++i) {
      const Json& gap = page.tape()["undecoded"][i];
      EXPECT_NEAR(info.tape()["undecoded"][i]["position"].get<double>(), gap["start"].get<double>(),
                  k_ms);
    }
  }

  // One com64 program recorded at `speed` times the speed it is played back at.
  fs::path OffSpeedTurbo(double speed) {
    encode::Program program;
    program.load_address = 0x0801;
    program.data = PatternBytes(3000, 5);
    program.name = encode::Program::MakeName("OFF SPEED");
    std::vector<uint32_t> cycles;
    for (const uint32_t length : encode::EncodeTape("com64", {&program, 1})) {
      cycles.push_back(static_cast<uint32_t>(std::lround(length / speed)));
    }
    fs::path path = Path("off-speed.tap");
    encode::WriteTap(path, cycles);
    return path;
  }

  // A standard tape on the right channel of a stereo WAV, a faint hum on the left.
  fs::path StereoOnChannelOne() {
    encode::Program program;
    program.load_address = 0x0801;
    program.data = PatternBytes(200, 9);
    program.name = encode::Program::MakeName("RIGHT");
    const fs::path mono = Path("mono.wav");
    encode::WriteAudio(mono, encode::EncodeTape("standard", {&program, 1}));
    SF_INFO info{};
    SNDFILE* in = sf_open(mono.c_str(), SFM_READ, &info);
    EXPECT_NE(in, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(in, samples.data(), info.frames);
    sf_close(in);
    std::vector<float> stereo;
    uint32_t state = 7;
    for (const float sample : samples) {
      state = state * 1664525 + 1013904223;
      stereo.push_back(static_cast<float>(state >> 8) / 16777216.0f * 0.0005f);
      stereo.push_back(sample);
    }
    SF_INFO out_info{};
    out_info.samplerate = info.samplerate;
    out_info.channels = 2;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fs::path path = Path("stereo.wav");
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &out_info);
    EXPECT_NE(out, nullptr);
    sf_writef_float(out, stereo.data(), info.frames);
    sf_close(out);
    return path;
  }

 private:
  int m_runs = 0;
};

TEST_F(FrontEnds, AgreeOnTheExampleTape) {
  ExpectAgreement(fs::path(NASTRO_SOURCE_DIR) / "examples/example.tap",
                  example::ExampleFileCount());
}

// Read as recorded, the tape holds nothing; each front end calibrates as extract does.
TEST_F(FrontEnds, AgreeOnATurboThatNeedsCalibrating) {
  const fs::path tape = OffSpeedTurbo(1.4);
  const Answer as_recorded = ExtractJson(tape, {"--speed", "1"});
  for (const Json& file : as_recorded.files) EXPECT_NE(file["status"], "ok");
  ExpectAgreement(tape, 1);
}

TEST_F(FrontEnds, AgreeOnAStereoRecordingWithTheTapeOnChannelOne) {
  ExpectAgreement(StereoOnChannelOne(), 1);
}

// With no channel asked for, every front end reads the one that carries the tape and says
// so; a channel asked for is read, and the silent one points to the other.
TEST_F(FrontEnds, StereoIsReadOnTheChannelThatCarriesTheTape) {
  const fs::path tape = StereoOnChannelOne();
  const std::string note = "reading channel 1 of 2, the one that carries the tape";

  const CommandResult chosen = Nastro({"extract", tape.string(), "-o", Path("auto").string()});
  EXPECT_EQ(chosen.code, 0) << chosen.err;
  EXPECT_NE(chosen.err.find(note), std::string::npos) << chosen.err;
  EXPECT_TRUE(fs::exists(Path("auto") / "RIGHT.prg"));
  EXPECT_EQ(InfoJson(tape).tape()["channel"], 1);
  const PageAnswer page = PageReport(tape);
  EXPECT_EQ(page.tape()["info"]["channel"], 1);
  ASSERT_EQ(page.tape()["files"].size(), 1U);
  ASSERT_EQ(page.warnings.size(), 1U);
  EXPECT_NE(page.warnings[0].find(note), std::string::npos) << page.warnings[0];

  const CommandResult left =
      Nastro({"extract", tape.string(), "--channel", "0", "-o", Path("left").string()});
  EXPECT_EQ(left.code, 3) << left.err;
  EXPECT_NE(left.err.find("read it with --channel 1"), std::string::npos) << left.err;
  const PageAnswer page_left = PageReport(tape, "0");
  EXPECT_EQ(page_left.tape()["info"]["channel"], 0);
  EXPECT_TRUE(page_left.tape()["files"].empty());
  const CommandResult right =
      Nastro({"extract", tape.string(), "--channel", "1", "-o", Path("right").string()});
  EXPECT_EQ(right.code, 0) << right.err;
  EXPECT_EQ(right.err.find(note), std::string::npos) << right.err;
}

}  // namespace
}  // namespace nastro::test
