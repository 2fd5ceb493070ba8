// How much damage nastro survives: every degradation of the tape-channel model swept over
// levels, for a standard, a Com 64, a Novaload, an Ocean/Imagine and a Wildload tape, each decoded
// as `nastro extract` does with no flags (the extraction core, every plug-in found, the speed
// calibrated, the polarity found by the reader). For each sweep it prints every level's outcome and
// the worst level at which every file still decodes byte-exact with status ok (unverified, for a
// format with no checksum). Two faults are counted apart at every level: a file reported ok with
// wrong bytes (there must be none: the run fails) and an extra file, one the command would write
// beyond the programs recorded.
//
// Usage: robustness [--one-plugin] [--keep DIR] [--tape FORMAT]... [NAME...]
//   NAME          runs only the sweeps whose name contains one of NAMEs;
//   --one-plugin  decodes through the tape's own plug-in alone at speed 1, as before;
//   --keep DIR    keeps every level's recording in DIR, named sweep-format-level.wav;
//   --tape FORMAT sweeps a tape of FORMAT (two programs of 1500 bytes) in place of the
//                 standard and Com 64 tapes; may be given more than once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "channel_decode.h"
#include "channel_extract.h"
#include "format_registry.h"
#include "pulse_units.h"
#include "tape_channel.h"
#include "tape_encoder.h"

namespace nastro::bench {
namespace {

namespace fs = std::filesystem;
using channel::Degradation;

// One tape to degrade: its programs, the cycle lengths they encode to, from which every level is
// rendered, and the format and plug-in name that the decoder checks against.
struct Tape {
  std::string format;
  std::string plugin;
  std::vector<encode::Program> programs;
  std::vector<uint32_t> cycles;
  std::vector<double> data_seconds;  // the middle of each program's first data copy
};

// Always two test programs of size bytes drawn from seed; data_seconds takes each program's byte
// at size / 2, which for 1500 bytes is index 750, where the dropout sweeps aim.
Tape MakeTape(std::string format, std::string plugin, std::size_t size, uint32_t seed) {
  Tape tape{std::move(format), std::move(plugin), channel::TestPrograms(2, size, seed), {}, {}};
  tape.cycles = encode::EncodeTape(tape.format, tape.programs);
  for (std::size_t p = 0; p < tape.programs.size(); ++p) {
    tape.data_seconds.push_back(channel::DataByteSeconds(tape.format, tape.programs, p, size / 2));
  }
  return tape;
}

// A named list of levels, plus a function that turns one level and a tape into a degradation; main
// calls make once for each level against each tape.
struct Sweep {
  std::string name;
  std::string unit;
  std::vector<double> levels;  // mild to severe
  std::function<Degradation(double level, const Tape& tape)> make;
  // Codec sweeps set this; when ffmpeg is not present the whole sweep is skipped.
  bool needs_ffmpeg = false;
  bool range = false;            // levels either side of 1: report the span that passes
  std::string only_format = {};  // empty for every tape
};

// One shape of the channel: the head's response and the wave recorded. With the field's
// deck, every edge jitters and the tape wows a little; without it the tape is played as
// rendered, as the model did at first.
struct Shape {
  std::string name;
  channel::HeadFilter filter;
  channel::Source source;
  bool field_deck = true;
};

// Built once. Other sweeps pick shapes by index ([1] zero-phase rounded, [4] and [5] 2nd-order
// Butterworth, [9] linear-phase rounded), so reordering this list changes those sweeps.
const std::vector<Shape>& Shapes() {
  using channel::HeadFilter;
  using channel::Source;
  static const std::vector<Shape> shapes = {
      {"zero-phase, square", HeadFilter::ZeroPhase, Source::Square},
      {"zero-phase, rounded", HeadFilter::ZeroPhase, Source::Rounded},
      {"1st-order, square", HeadFilter::FirstOrder, Source::Square},
      {"1st-order, rounded", HeadFilter::FirstOrder, Source::Rounded},
      {"2nd-order Butterworth, square", HeadFilter::Butterworth2, Source::Square},
      {"2nd-order Butterworth, rounded", HeadFilter::Butterworth2, Source::Rounded},
      {"4th-order Butterworth, square", HeadFilter::Butterworth4, Source::Square},
      {"4th-order Butterworth, rounded", HeadFilter::Butterworth4, Source::Rounded},
      {"linear-phase, square", HeadFilter::LinearPhase, Source::Square},
      {"linear-phase, rounded", HeadFilter::LinearPhase, Source::Rounded},
  };
  return shapes;
}

// A deck as the field has them: every edge 4 us early or late (one standard deviation),
// 0.3% wow, 0.1% flutter; the head's given shape, 100 Hz high-pass.
Degradation Deck(const Shape& shape, double low_pass_hz) {
  Degradation degradation;
  degradation.head_filter = shape.filter;
  degradation.source = shape.source;
  degradation.low_pass_hz = low_pass_hz;
  // The 100 Hz high-pass comes only with a low-pass, so Deck(shape, 0) leaves both filters off.
  degradation.high_pass_hz = low_pass_hz > 0 ? 100 : 0;
  // Without the field deck, jitter, wow and flutter are not set here and keep Degradation's
  // defaults.
  if (shape.field_deck) {
    degradation.jitter_us = 4;
    degradation.wow_percent = 0.3;
    degradation.flutter_percent = 0.1;
  }
  return degradation;
}

// A good head on the field's deck: where it ends, 4 kHz.
constexpr double k_good_head_hz = 4000;

// Corner frequencies from mild to severe, the order in which WorstPassing reads the results.
std::vector<double> Corners() {
  return {4000, 3000, 2500, 2000, 1750, 1500, 1250, 1000, 900, 800, 700};
}
// Signal-to-noise ratios in dB, falling with each level.
std::vector<double> Snrs() {
  return {40, 30, 20, 15, 12, 10, 9, 8, 7, 6, 5};
}
// Codec bit rates in kbps, highest first.
std::vector<double> Rates() {
  return {128, 96, 64, 48, 40, 32};
}

std::vector<Sweep> LowPassSweeps() {
  std::vector<Sweep> sweeps;
  // As the model had them at first: a square wave played as rendered.
  for (const auto filter : {channel::HeadFilter::ZeroPhase, channel::HeadFilter::Butterworth2}) {
    // field_deck is false, so these two sweeps have no jitter, wow or flutter; the Butterworth2
    // filter is given the name minimum-phase.
    const Shape shape{filter == channel::HeadFilter::ZeroPhase ? "zero-phase" : "minimum-phase",
                      filter, channel::Source::Square, false};
    sweeps.push_back({"low-pass, " + shape.name + ", no jitter (100 Hz high-pass)", "Hz", Corners(),
                      [shape](double level, const Tape&) { return Deck(shape, level); }});
  }
  // One field low-pass sweep for each shape, ten in all.
  for (const Shape& shape : Shapes()) {
    sweeps.push_back({"field low-pass, " + shape.name, "Hz", Corners(),
                      [shape](double level, const Tape&) { return Deck(shape, level); }});
  }
  return sweeps;
}

std::vector<Sweep> HissSweeps() {
  std::vector<Sweep> sweeps;
  // No head filter and no deck: hiss alone, with a fixed seed so that every run draws the same
  // noise.
  sweeps.push_back({"hiss incl. 2 s lead-in", "dB SNR", Snrs(), [](double level, const Tape&) {
                      Degradation degradation;
                      degradation.lead_in_seconds = 2;
                      degradation.snr_db = level;
                      degradation.seed = 7;
                      return degradation;
                    }});
  // Hiss on the tape, through a good head of each shape.
  for (const Shape& shape : Shapes()) {
    sweeps.push_back({"field tape hiss incl. 2 s lead-in, 4000 Hz " + shape.name, "dB SNR", Snrs(),
                      [shape](double level, const Tape&) {
                        Degradation degradation = Deck(shape, k_good_head_hz);
                        degradation.lead_in_seconds = 2;
                        degradation.snr_db = level;
                        // Unlike the sweep above, the hiss is flagged as on the tape, with a good
                        // 4 kHz head of this shape.
                        degradation.hiss_on_tape = true;
                        degradation.seed = 7;
                        return degradation;
                      }});
  }
  return sweeps;
}

std::vector<Sweep> CodecSweeps() {
  std::vector<Sweep> sweeps;
  using channel::Codec;
  // Five codecs, each swept alone and then through two field shapes, fifteen sweeps in all; the
  // trailing true sets needs_ffmpeg.
  for (const Codec codec : {Codec::Mp3, Codec::Mp3Shine, Codec::Ogg, Codec::Aac, Codec::Opus}) {
    const std::string name = channel::CodecName(codec);
    sweeps.push_back({name + " round trip", "kbps", Rates(),
                      [codec](double level, const Tape&) {
                        Degradation degradation;
                        degradation.codec = codec;
                        // Every level in Rates is a whole number, so the cast loses nothing.
                        degradation.kbps = static_cast<int>(level);
                        return degradation;
                      },
                      true});
    for (const Shape& shape : {Shapes()[4], Shapes()[1]}) {
      sweeps.push_back({"field " + name + " round trip, 4000 Hz " + shape.name, "kbps", Rates(),
                        [codec, shape](double level, const Tape&) {
                          Degradation degradation = Deck(shape, k_good_head_hz);
                          degradation.codec = codec;
                          degradation.kbps = static_cast<int>(level);
                          return degradation;
                        },
                        true});
    }
  }
  return sweeps;
}

std::vector<Sweep> DeckSweeps() {
  std::vector<Sweep> sweeps;
  // Shapes 4 and 5: the 2nd-order Butterworth head with a square and with a rounded source.
  for (const Shape& shape : {Shapes()[4], Shapes()[5]}) {
    sweeps.push_back({"field jitter of every edge, 4000 Hz " + shape.name,
                      "us",
                      {0, 5, 10, 15, 20, 25, 30, 40},
                      [shape](double level, const Tape&) {
                        Degradation degradation = Deck(shape, k_good_head_hz);
                        // Overrides the deck's 4 us, so level 0 is the field deck with no jitter
                        // at all.
                        degradation.jitter_us = level;
                        return degradation;
                      }});
    sweeps.push_back({"field duty (low half's share of a cycle), 4000 Hz " + shape.name,
                      "share",
                      {0.5, 0.45, 0.4, 0.35, 0.3, 0.25},
                      [shape](double level, const Tape&) {
                        Degradation degradation = Deck(shape, k_good_head_hz);
                        // A level of 0.5 is an even cycle; each lower level shortens the low half
                        // further.
                        degradation.duty = level;
                        return degradation;
                      }});
  }
  // Shapes 4 and 9: the square 2nd-order Butterworth and the rounded linear-phase head.
  for (const Shape& shape : {Shapes()[4], Shapes()[9]}) {
    sweeps.push_back({"field dropout, 30 ms in each program's data, 4000 Hz " + shape.name,
                      "dB deep",
                      {10, 20, 30, 35, 40, 50, 60},
                      [shape](double level, const Tape& tape) {
                        Degradation degradation = Deck(shape, k_good_head_hz);
                        // One dropout for each program, at the middle of its first data copy, so
                        // every level hits every program.
                        for (double at : tape.data_seconds) {
                          channel::Dropout dropout;
                          dropout.at_seconds = at;
                          dropout.depth_db = level;
                          degradation.dropouts.push_back(dropout);
                        }
                        return degradation;
                      }});
  }
  return sweeps;
}

const std::vector<Sweep>& Sweeps() {
  // Built once, on the first call; the order of the lists here fixes each sweep's index, which
  // --keep puts into file names.
  static const std::vector<Sweep> sweeps = [] {
    std::vector<Sweep> all = LowPassSweeps();
    // Each list is copied in after the low-pass sweeps: hiss, then codec, then deck, then the
    // sweeps below.
    for (auto more : {HissSweeps(), CodecSweeps(), DeckSweeps()}) {
      all.insert(all.end(), more.begin(), more.end());
    }
    // In these entries a trailing false, true sets needs_ffmpeg and range, and a format name sets
    // only_format.
    const std::vector<Sweep> others = {
        {"40 dB hiss, lead-in of",
         "s",
         {1, 5, 10, 20, 40},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.lead_in_seconds = level;
           degradation.snr_db = 40;
           return degradation;
         }},
        {"dropout, 30 ms in each program's data",
         "dB deep",
         {10, 20, 30, 35, 40, 50, 60},
         [](double level, const Tape& tape) {
           Degradation degradation;
           for (double at : tape.data_seconds) {
             channel::Dropout dropout;
             dropout.at_seconds = at;
             dropout.depth_db = level;
             degradation.dropouts.push_back(dropout);
           }
           return degradation;
         }},
        {"sample rate",
         "Hz",
         {22050, 16000, 11025, 8000},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.sample_rate = static_cast<int>(level);
           return degradation;
         }},
        {"11025 Hz after a head low-pass at",
         "Hz",
         {3000, 2500, 2000, 1750, 1500, 1250, 1000},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.low_pass_hz = level;
           degradation.high_pass_hz = 100;
           degradation.sample_rate = 11025;
           return degradation;
         }},
        {"speed error, no --speed",
         "x",
         {1.0, 0.95, 1.05, 0.9, 1.1, 0.85, 1.15, 0.8, 1.2, 0.75, 1.25, 0.7, 1.3, 1.4, 0.6, 1.5,
          0.5},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.speed = level;
           return degradation;
         },
         false,
         true},
        // Turbo Tape 250's pulses are about 1.9 times shorter than Com 64's.
        {"Com 64 played fast (Turbo Tape 250's pulses), no --speed",
         "x",
         {1.6, 1.7, 1.8, 1.9, 2.0},
         [](double level, const Tape&) {
           // Only the com64 tape is swept, and range is false, so WorstPassing reports the last
           // level from 1.6 up to 2.0 before the first failure.
           Degradation degradation;
           degradation.speed = level;
           return degradation;
         },
         false,
         false,
         "com64"},
        {"wow 0.5 Hz and flutter 12 Hz, equal depth",
         "% each",
         {0.5, 1, 2, 3, 4, 6},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.wow_percent = level;
           degradation.flutter_percent = level;
           return degradation;
         }},
        {"dropout, 10 ms in each program's data, under 25 dB hiss",
         "dB deep",
         {5, 10, 15, 20, 25, 30, 40},
         [](double level, const Tape& tape) {
           Degradation degradation;
           // Every dropout here sits under 25 dB hiss with a 2 s lead-in; only its depth changes
           // from level to level.
           degradation.snr_db = 25;
           degradation.lead_in_seconds = 2;
           for (const double at : tape.data_seconds) {
             channel::Dropout dropout;
             dropout.at_seconds = at;
             dropout.length_ms = 10;
             dropout.depth_db = level;
             degradation.dropouts.push_back(dropout);
           }
           return degradation;
         }},
        // A worn cassette on a tired deck: every fault at once, each a step worse per level.
        {"worn cassette: dull head, hiss, wow, flutter, speed error, dropouts, inversion",
         "severity",
         {1, 2, 3, 4, 5, 6},
         [](double level, const Tape& tape) {
           // Levels 1 to 6 map to steps 0 to 5, the index into each table below, so this sweep's
           // levels must stay in that range.
           const auto step = static_cast<std::size_t>(level) - 1;
           constexpr double k_low_pass[] = {3000, 2500, 2000, 1750, 1500, 1250};
           constexpr double k_snr[] = {30, 25, 20, 17, 15, 12};
           constexpr double k_wow[] = {1, 1.5, 2, 3, 4, 5};
           constexpr double k_speed[] = {0.97, 1.04, 0.93, 1.08, 0.9, 1.12};
           constexpr double k_dropout_db[] = {10, 15, 20, 25, 30, 35};
           Degradation degradation;
           // Level 3, for example, is step 2: a 2000 Hz low-pass, 20 dB SNR, 2% wow, 1% flutter,
           // speed 0.93, no inversion, seed 13 and 20 dB dropouts.
           degradation.low_pass_hz = k_low_pass[step];
           degradation.head_filter = channel::HeadFilter::Butterworth2;
           degradation.high_pass_hz = 100;
           degradation.snr_db = k_snr[step];
           degradation.lead_in_seconds = 2;
           degradation.wow_percent = k_wow[step];
           degradation.flutter_percent = k_wow[step] / 2;
           degradation.speed = k_speed[step];
           // Odd steps, that is levels 2, 4 and 6, invert the polarity.
           degradation.invert = step % 2 == 1;
           degradation.seed = 11 + static_cast<uint32_t>(step);
           for (const double at : tape.data_seconds) {
             channel::Dropout dropout;
             // Each dropout time is divided by the level's speed: at 0.93, a program's middle at
             // 10 s is placed at about 10.75 s.
             dropout.at_seconds = at / k_speed[step];
             dropout.length_ms = 10;
             dropout.depth_db = k_dropout_db[step];
             degradation.dropouts.push_back(dropout);
           }
           return degradation;
         }},
        {"DC offset then clipping at full scale",
         "offset",
         {0.1, 0.3, 0.5, 0.7, 0.9},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.dc_offset = level;
           return degradation;
         }},
        {"8-bit at 11025 Hz, 20 dB hiss",
         "dB SNR",
         {20},
         [](double level, const Tape&) {
           // A single level, so this sweep reports either 20 or none.
           Degradation degradation;
           degradation.snr_db = level;
           degradation.sample_rate = 11025;
           degradation.bits = 8;
           return degradation;
         }},
        {"bare head (differentiated), 1500 Hz low-pass",
         "Hz",
         {1500},
         [](double level, const Tape&) {
           Degradation degradation;
           degradation.low_pass_hz = level;
           degradation.high_pass_hz = 100;
           degradation.differentiate = true;
           return degradation;
         }},
    };
    all.insert(all.end(), others.begin(), others.end());
    return all;
  }();
  return sweeps;
}

// %g drops trailing zeros: 1.0 prints as 1, 0.95 as 0.95 and 22050 as 22050.
std::string Level(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One level's result; exact stays false and both counts stay zero when Run catches an error.
struct Outcome {
  bool exact = false;
  std::size_t ok_but_wrong = 0;
  std::size_t extra = 0;
  std::vector<std::string> extra_files;
  std::string detail;
};

// The command's decode, or with one_plugin the tape's own plug-in alone at speed 1.
class Decoder {
 public:
  // The command decoder is constructed only without one_plugin, and Check reaches m_command only
  // on that path.
  explicit Decoder(bool one_plugin) : m_one_plugin(one_plugin) {
    if (!one_plugin) m_command.emplace(fs::path(NASTRO_PLUGIN_DIR).parent_path());
  }
  channel::Verdict Check(const fs::path& wav, const Tape& tape) {
    if (m_one_plugin) {
      return channel::DecodeAndCheck(wav, fs::path(NASTRO_PLUGIN_DIR) / (tape.plugin + ".so"),
                                     tape.format, tape.programs);
    }
    return m_command->Check(wav, tape.format, tape.programs);
  }

 private:
  bool m_one_plugin;
  std::optional<channel::CommandDecoder> m_command;
};

// Renders the degraded tape to wav, then decodes and checks it. An exception from either step
// becomes a failed level that carries the message in detail, so one broken level does not end the
// sweep.
Outcome Run(Decoder& decoder, const Tape& tape, const Degradation& degradation,
            const fs::path& scratch, const fs::path& wav) {
  Outcome outcome;
  try {
    channel::WriteDegradedTape(wav, tape.cycles, degradation, scratch);
    const auto verdict = decoder.Check(wav, tape);
    outcome.exact = verdict.all_exact();
    outcome.ok_but_wrong = verdict.ok_but_wrong;
    outcome.extra = verdict.extra;
    outcome.extra_files = verdict.extra_files;
    // The detail reads as exact files over expected files, for example 1/2 when one of two
    // programs came back byte-exact.
    outcome.detail = std::to_string(verdict.exact) + "/" + std::to_string(verdict.expected);
  } catch (const std::exception& error) {
    outcome.detail = std::string("error: ") + error.what();
  }
  return outcome;
}

// The last level, in sweep order, before which every level passed.
std::string WorstPassing(const std::vector<std::pair<double, bool>>& results) {
  // Stops at the first failure: with SNR levels 40, 30 and 20 passing and 15 failing, the result
  // is 20; a failing first level gives none.
  std::string worst = "none";
  for (const auto& [level, exact] : results) {
    if (!exact) break;
    worst = Level(level);
  }
  return worst;
}

// The widest span around 1 in which every level tried passed.
std::string PassingRange(std::vector<std::pair<double, bool>> results) {
  // Sorting puts the levels in numeric order, so the speed sweep's interleaved levels become
  // neighbours: 0.5, 0.6, ..., 1.0, ..., 1.5.
  std::sort(results.begin(), results.end());
  const auto neutral = std::find_if(results.begin(), results.end(),
                                    [](const auto& result) { return result.first >= 1; });
  // The neutral level is the first one at or above 1; if it failed, no span is reported.
  if (neutral == results.end() || !neutral->second) return "none";
  // Widens in both directions while the neighbours pass: with 0.8 to 1.2 passing and 0.75 and 1.25
  // failing, the result is 0.8-1.2.
  auto high = neutral;
  while (high + 1 != results.end() && (high + 1)->second) ++high;
  auto low = neutral;
  while (low != results.begin() && (low - 1)->second) --low;
  return Level(low->first) + "-" + Level(high->first);
}

}  // namespace
}  // namespace nastro::bench

int main(int argc, char** argv) {
  using namespace nastro::bench;
  // Flags are erased from this list as they are parsed, and whatever remains acts as the name
  // filters.
  std::vector<std::string> only(argv + 1, argv + argc);
  const auto one_plugin_flag = std::find(only.begin(), only.end(), "--one-plugin");
  const bool one_plugin = one_plugin_flag != only.end();
  if (one_plugin) only.erase(one_plugin_flag);
  std::string only_tape;
  if (const auto tape_flag = std::find(only.begin(), only.end(), "--tape");
      tape_flag != only.end() && tape_flag + 1 != only.end()) {
    only_tape = *(tape_flag + 1);
    only.erase(tape_flag, tape_flag + 2);
  }
  fs::path keep;
  if (const auto keep_flag = std::find(only.begin(), only.end(), "--keep");
      keep_flag != only.end() && keep_flag + 1 != only.end()) {
    keep = *(keep_flag + 1);
    only.erase(keep_flag, keep_flag + 2);
    // The directory is created at once, so each level's file can be written into it.
    fs::create_directories(keep);
  }
  std::vector<std::string> only_tapes;
  for (auto tape_flag = std::find(only.begin(), only.end(), "--tape");
       tape_flag != only.end() && tape_flag + 1 != only.end();
       tape_flag = std::find(only.begin(), only.end(), "--tape")) {
    only_tapes.push_back(*(tape_flag + 1));
    only.erase(tape_flag, tape_flag + 2);
  }
  Decoder decoder(one_plugin);
  const fs::path scratch =
      fs::temp_directory_path() / ("nastro-robustness-" + std::to_string(getpid()));
  // The scratch directory is named by process id and removed at the end; without --keep, every
  // level overwrites tape.wav inside it.
  fs::create_directories(scratch);
  std::vector<Tape> tapes;
  for (auto tape_flag = std::find(only.begin(), only.end(), "--tape");
       tape_flag != only.end() && tape_flag + 1 != only.end();
       tape_flag = std::find(only.begin(), only.end(), "--tape")) {
    const nastro::FormatInfo* format = nastro::FindFormatByName(*(tape_flag + 1));
    if (format == nullptr) {
      std::fprintf(stderr, "robustness: no format %s\n", (tape_flag + 1)->c_str());
      return 2;
    }
    tapes.push_back(MakeTape(std::string(format->name), std::string(format->plugin), 1500,
                             static_cast<uint32_t>(12 + tapes.size())));
    only.erase(tape_flag, tape_flag + 2);
  }
  if (tapes.empty()) {
    // When no tape was built, the default pair: a standard tape of 200-byte programs and a Com 64
    // tape of 1500-byte programs.
    tapes = {MakeTape("standard", "tl_maple", 200, 11), MakeTape("com64", "tl_birch", 1500, 12)};
  }
  for (const Tape& tape : tapes) {
    double cycles = 0;
    // The sum of the cycle lengths divided by the PAL clock gives the tape's playing time in
    // seconds.
    for (uint32_t cycle : tape.cycles) cycles += cycle;
    std::printf("%s tape: %zu programs of %zu bytes, %.1f s\n", tape.format.c_str(),
                tape.programs.size(), tape.programs[0].data.size(), cycles / nastro::k_clock_pal);
  }
  std::printf("decoded %s\n", one_plugin ? "by the tape's own plug-in at speed 1"
                                         : "as `nastro extract` with no flags");
  std::size_t ok_but_wrong = 0;
  std::size_t extra = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Sweep& sweep : Sweeps()) {
    // With no names every sweep runs; otherwise a sweep runs when any name is a substring of its
    // name, so hiss picks every hiss sweep.
    bool wanted = only.empty();
    for (const std::string& name : only)
      wanted = wanted || sweep.name.find(name) != std::string::npos;
    if (!wanted) continue;
    std::printf("== %s (%s)\n", sweep.name.c_str(), sweep.unit.c_str());
    // The check comes after the header, so a skipped sweep still prints its name.
    if (sweep.needs_ffmpeg && !nastro::channel::HaveFfmpeg()) {
      std::printf("   skipped: no ffmpeg\n");
      continue;
    }
    for (const Tape& tape : tapes) {
      if (!sweep.only_format.empty() && sweep.only_format != tape.format) continue;
      std::string line;
      std::size_t sweep_extra = 0;
      std::string extra_lines;
      std::vector<std::pair<double, bool>> results;
      for (double level : sweep.levels) {
        // With --keep, each file is named by the sweep's index in Sweeps(), the tape's format and
        // the level, for example 0-com64-4000.wav.
        const fs::path wav = keep.empty() ? scratch / "tape.wav"
                                          : keep / (std::to_string(&sweep - Sweeps().data()) + "-" +
                                                    tape.format + "-" + Level(level) + ".wav");
        // make is called afresh for each level and tape, so the dropout sweeps read this tape's
        // own data_seconds.
        const Outcome outcome = Run(decoder, tape, sweep.make(level, tape), scratch, wav);
        // Ok-but-wrong files are totalled across all sweeps and decide the exit status; extra
        // files are counted per sweep for its line and added to the overall total afterwards.
        ok_but_wrong += outcome.ok_but_wrong;
        sweep_extra += outcome.extra;
        results.emplace_back(level, outcome.exact);
        line += " " + Level(level) + ":" + (outcome.exact ? "ok" : outcome.detail);
        if (outcome.extra > 0) line += "(+" + std::to_string(outcome.extra) + " extra)";
        for (const std::string& file : outcome.extra_files) {
          extra_lines += "             extra at " + Level(level) + ": " + file + "\n";
        }
        if (outcome.ok_but_wrong > 0) {
          line += "(" + std::to_string(outcome.ok_but_wrong) + " ok but wrong!)";
        }
      }
      extra += sweep_extra;
      // Sweeps with a range report the passing span around 1; every other sweep reports its last
      // level before the first failure.
      const std::string worst = sweep.range ? PassingRange(results) : WorstPassing(results);
      std::printf("   %-9s worst passing: %-12s extra files: %-3zu|%s\n", tape.format.c_str(),
                  worst.c_str(), sweep_extra, line.c_str());
      std::printf("%s", extra_lines.c_str());
      // Flushed after each tape, so progress shows during long sweeps.
      std::fflush(stdout);
    }
  }
  std::printf("files reported ok with wrong bytes: %zu\n", ok_but_wrong);
  std::printf("extra files (written beyond the programs recorded): %zu\n", extra);
  std::printf("(%.0f s)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  fs::remove_all(scratch);
  // Only files reported ok with wrong bytes fail the run; extra files are printed but the exit
  // status stays 0.
  return ok_but_wrong == 0 ? 0 : 1;
}
