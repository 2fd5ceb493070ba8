// Recordings as real cassettes come back: the tape-channel model degrades a rendered tape
// at fixed seeds, and each must still decode byte-exact, with status ok, through the
// plug-in's ABI, read the way `nastro extract` reads it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "channel_decode.h"
#include "plugin_harness.h"
#include "tape_channel.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_test_support.h"

namespace nastro::test {
namespace {

using channel::Degradation;

struct Tape {
  std::string format;
  std::string plugin;
  std::vector<encode::Program> programs;
  std::vector<uint32_t> cycles;
};

Tape MakeTape(const std::string& format) {
  const bool standard = format == "standard";
  Tape tape{format,
            standard ? "tl_maple" : "tl_birch",
            channel::TestPrograms(1, standard ? 100 : 600, standard ? 21 : 22),
            {}};
  tape.cycles = encode::EncodeTape(format, tape.programs);
  return tape;
}

struct Case {
  std::string name;
  std::string format;
  std::function<Degradation(const Tape&)> degrade;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// A head whose high frequencies are gone from corner_hz on, and whose electronics cut
// below 100 Hz; a corner of 0 is a good head.
Degradation HeadLowPass(double corner_hz) {
  Degradation degradation;
  degradation.low_pass_hz = corner_hz;
  degradation.high_pass_hz = corner_hz > 0 ? 100 : 0;
  return degradation;
}

Degradation HissWithLeadIn(double snr_db) {
  Degradation degradation;
  degradation.lead_in_seconds = 2;
  degradation.snr_db = snr_db;
  degradation.seed = 5;
  return degradation;
}

Degradation DropoutInData(const Tape& tape) {
  Degradation degradation;
  channel::Dropout dropout;
  dropout.at_seconds =
      channel::DataByteSeconds(tape.format, tape.programs, 0, tape.programs[0].data.size() / 2);
  dropout.length_ms = 30;
  dropout.depth_db = 35;
  degradation.dropouts.push_back(dropout);
  return degradation;
}

// A short dropout on a hissy tape: inside it the cycles stand only 7 dB above the hiss,
// below the level that keeps the hiss of a gap out, yet they are plainly still there.
Degradation DropoutUnderHiss(const Tape& tape) {
  Degradation degradation = DropoutInData(tape);
  degradation.dropouts.front().length_ms = 10;
  degradation.dropouts.front().depth_db = 18;
  degradation.snr_db = 25;
  degradation.lead_in_seconds = 2;
  degradation.seed = 3;
  return degradation;
}

Degradation Resampled(int rate, double head_corner_hz = 0) {
  Degradation degradation = HeadLowPass(head_corner_hz);
  degradation.sample_rate = rate;
  return degradation;
}

// Turned over, behind a long lead-in of hiss: the polarity must be judged on the tape.
Degradation InvertedAfterHiss() {
  Degradation degradation;
  degradation.invert = true;
  degradation.lead_in_seconds = 20;
  degradation.snr_db = 40;
  degradation.seed = 6;
  return degradation;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Com64HeadLowPassedAt1500Hz", "com64", [](const Tape&) { return HeadLowPass(1500); }},
      {"StandardHeadLowPassedAt1000Hz", "standard", [](const Tape&) { return HeadLowPass(1000); }},
      {"Com64Hiss10dBWithLeadIn", "com64", [](const Tape&) { return HissWithLeadIn(10); }},
      {"StandardHiss8dBWithLeadIn", "standard", [](const Tape&) { return HissWithLeadIn(8); }},
      {"Com64Dropout35dB30ms", "com64", DropoutInData},
      {"StandardDropout35dB30ms", "standard", DropoutInData},
      {"Com64Dropout18dBUnder25dBHiss", "com64", DropoutUnderHiss},
      // A com64 short cycle is about four samples at 11025 Hz; from a dull head, too.
      {"Com64At11025HzFromADullHead", "com64", [](const Tape&) { return Resampled(11025, 1250); }},
      {"StandardAt8000Hz", "standard", [](const Tape&) { return Resampled(8000); }},
      {"Com64InvertedAfter20sOfHiss", "com64", [](const Tape&) { return InvertedAfterHiss(); }},
  };
  return cases;
}

class DegradedTape : public ScratchDir, public ::testing::WithParamInterface<Case> {};

TEST_P(DegradedTape, DecodesByteExact) {
  const Case& c = GetParam();
  const Tape tape = MakeTape(c.format);
  const auto wav = Path("tape.wav");
  channel::WriteDegradedTape(wav, tape.cycles, c.degrade(tape), Path(""));
  const channel::Verdict verdict =
      channel::DecodeAndCheck(wav, PluginPath(tape.plugin), tape.format, tape.programs);
  EXPECT_EQ(verdict.exact, verdict.expected) << verdict.found << " file(s) found";
  EXPECT_EQ(verdict.ok_but_wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Channel, DegradedTape, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return param_info.param.name;
                         });

using AudioRobustness = ScratchDir;

TEST_F(AudioRobustness, HissBeforeTheTapeMakesNoPulses) {
  const Tape tape = MakeTape("com64");
  Degradation degradation;
  degradation.lead_in_seconds = 3;
  degradation.snr_db = 30;
  const auto wav = Path("tape.wav");
  channel::WriteDegradedTape(wav, tape.cycles, degradation, Path(""));
  const auto source = TapeFile::Open(wav).OpenPulses();
  std::vector<int32_t> first(1);
  ASSERT_EQ(source->Read(first), 1u);
  // The first pulse ends one cycle into the tape, not in the hiss.
  EXPECT_GT(source->SecondsRead().value_or(0), degradation.lead_in_seconds);
  std::size_t count = 1;
  std::vector<int32_t> chunk(4096);
  while (const std::size_t read = source->Read(chunk)) count += read;
  EXPECT_NEAR(static_cast<double>(count), static_cast<double>(tape.cycles.size()), 20);
}

struct CodecCase {
  std::string name;
  std::string format;
  int kbps;
  std::size_t size;  // of each of two programs
  uint32_t seed;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
  *out << c.name;
}

class Mp3RoundTrip : public ScratchDir, public ::testing::WithParamInterface<CodecCase> {};

// At these rates the codec rings: the signal dips across zero for a sample or two a little
// before a real edge, or inside a cycle, deep enough to pass for a weak half-wave. The
// tapes are the robustness benchmark's, whose rings fell where they did damage: the
// repeat of the standard tape's second header, a cycle of the Com 64 tape's second
// program.
TEST_P(Mp3RoundTrip, DecodesByteExact) {
  if (!channel::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg on the PATH";
  const CodecCase& c = GetParam();
  Tape tape{c.format,
            c.format == "standard" ? "tl_maple" : "tl_birch",
            channel::TestPrograms(2, c.size, c.seed),
            {}};
  tape.cycles = encode::EncodeTape(tape.format, tape.programs);
  Degradation degradation;
  degradation.codec = channel::Codec::Mp3;
  degradation.kbps = c.kbps;
  const auto wav = Path("tape.wav");
  channel::WriteDegradedTape(wav, tape.cycles, degradation, Path(""));
  const channel::Verdict verdict =
      channel::DecodeAndCheck(wav, PluginPath(tape.plugin), tape.format, tape.programs);
  EXPECT_EQ(verdict.exact, verdict.expected) << verdict.found << " file(s) found";
  EXPECT_EQ(verdict.ok_but_wrong, 0u);
  EXPECT_EQ(verdict.extra, 0u);
}

INSTANTIATE_TEST_SUITE_P(Channel, Mp3RoundTrip,
                         ::testing::Values(CodecCase{"Com64At64kbps", "com64", 64, 1500, 12},
                                           CodecCase{"Com64At48kbps", "com64", 48, 1500, 12},
                                           CodecCase{"StandardAt64kbps", "standard", 64, 200, 11},
                                           CodecCase{"StandardAt48kbps", "standard", 48, 200, 11}),
                         [](const ::testing::TestParamInfo<CodecCase>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace nastro::test
