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

// A deck as the field has them (every edge 4 us early or late, 0.3% wow, 0.1% flutter)
// with a head of the given response and a source of the given shape.
Degradation FieldHead(channel::HeadFilter filter, channel::Source source, double corner_hz) {
  Degradation degradation = HeadLowPass(corner_hz);
  degradation.head_filter = filter;
  degradation.source = source;
  degradation.jitter_us = 4;
  degradation.wow_percent = 0.3;
  degradation.flutter_percent = 0.1;
  return degradation;
}

// Hiss on the tape goes through the head with the signal: all of it where the tape's
// cycles are, none for the reader's smoothing to take away.
Degradation TapeHissThroughTheHead(channel::HeadFilter filter, channel::Source source,
                                   double snr_db) {
  Degradation degradation = FieldHead(filter, source, 4000);
  degradation.snr_db = snr_db;
  degradation.hiss_on_tape = true;
  degradation.lead_in_seconds = 2;
  degradation.seed = 7;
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
      // Heads whose phase shift moves the crossings of short cycles unlike long ones, on
      // decks whose pulses jitter.
      {"Com64Butterworth2HeadAt1500HzSquare", "com64",
       [](const Tape&) {
         return FieldHead(channel::HeadFilter::Butterworth2, channel::Source::Square, 1500);
       }},
      {"StandardButterworth2HeadAt1250HzRounded", "standard",
       [](const Tape&) {
         return FieldHead(channel::HeadFilter::Butterworth2, channel::Source::Rounded, 1250);
       }},
      {"StandardButterworth4HeadAt2000HzSquare", "standard",
       [](const Tape&) {
         return FieldHead(channel::HeadFilter::Butterworth4, channel::Source::Square, 2000);
       }},
      // A dull head with its phase shift: the short cycle after a long one comes back at
      // a tenth of the long one's height, yet still turns the signal over.
      {"Com64Butterworth2HeadAt1000HzSquare", "com64",
       [](const Tape&) {
         Degradation degradation = HeadLowPass(1000);
         degradation.head_filter = channel::HeadFilter::Butterworth2;
         return degradation;
       }},
      {"Com64LinearPhaseHeadAt3000HzRounded", "com64",
       [](const Tape&) {
         return FieldHead(channel::HeadFilter::LinearPhase, channel::Source::Rounded, 3000);
       }},
      {"Com64TapeHiss12dBThroughAButterworth2Head", "com64",
       [](const Tape&) {
         return TapeHissThroughTheHead(channel::HeadFilter::Butterworth2, channel::Source::Square,
                                       12);
       }},
      {"StandardTapeHiss10dBThroughAZeroPhaseHead", "standard",
       [](const Tape&) {
         return TapeHissThroughTheHead(channel::HeadFilter::ZeroPhase, channel::Source::Square, 10);
       }},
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
  channel::Codec codec;
  int kbps;
  std::size_t size;  // of each of two programs
  uint32_t seed;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
  *out << c.name;
}

class CodecRoundTrip : public ScratchDir, public ::testing::WithParamInterface<CodecCase> {};

// At these rates MP3 rings: the signal dips across zero for a sample or two a little
// before a real edge, or inside a cycle, deep enough to pass for a weak half-wave. The
// tapes are the robustness benchmark's, whose rings fell where they did damage: the
// repeat of the standard tape's second header, a cycle of the Com 64 tape's second
// program.
TEST_P(CodecRoundTrip, DecodesByteExact) {
  if (!channel::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg on the PATH";
  const CodecCase& c = GetParam();
  Tape tape{c.format,
            c.format == "standard" ? "tl_maple" : "tl_birch",
            channel::TestPrograms(2, c.size, c.seed),
            {}};
  tape.cycles = encode::EncodeTape(tape.format, tape.programs);
  Degradation degradation;
  degradation.codec = c.codec;
  degradation.kbps = c.kbps;
  const auto wav = Path("tape.wav");
  channel::WriteDegradedTape(wav, tape.cycles, degradation, Path(""));
  const channel::Verdict verdict =
      channel::DecodeAndCheck(wav, PluginPath(tape.plugin), tape.format, tape.programs);
  EXPECT_EQ(verdict.exact, verdict.expected) << verdict.found << " file(s) found";
  EXPECT_EQ(verdict.ok_but_wrong, 0u);
  EXPECT_EQ(verdict.extra, 0u);
}

constexpr auto Mp3 = channel::Codec::Mp3;
constexpr auto Shine = channel::Codec::Mp3Shine;
constexpr auto Vorbis = channel::Codec::Ogg;
constexpr auto Aac = channel::Codec::Aac;
constexpr auto Opus = channel::Codec::Opus;

INSTANTIATE_TEST_SUITE_P(
    Channel, CodecRoundTrip,
    ::testing::Values(CodecCase{"Com64Mp3At64kbps", "com64", Mp3, 64, 1500, 12},
                      CodecCase{"Com64Mp3At48kbps", "com64", Mp3, 48, 1500, 12},
                      CodecCase{"StandardMp3At64kbps", "standard", Mp3, 64, 200, 11},
                      CodecCase{"StandardMp3At48kbps", "standard", Mp3, 48, 200, 11},
                      // Other encoders ring and smear in their own ways.
                      CodecCase{"StandardShineMp3At48kbps", "standard", Shine, 48, 200, 11},
                      CodecCase{"Com64VorbisAt64kbps", "com64", Vorbis, 64, 1500, 12},
                      CodecCase{"Com64AacAt96kbps", "com64", Aac, 96, 1500, 12},
                      CodecCase{"Com64OpusAt64kbps", "com64", Opus, 64, 1500, 12}),
    [](const ::testing::TestParamInfo<CodecCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nastro::test
