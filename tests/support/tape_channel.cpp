/*
 * Builds test recordings of a tape and the programs to put on it. PlayEdges turns encoder cycle
 * lengths into edge times under speed, wow, flutter and jitter. Render samples those edges as a
 * square or rounded wave. ApplyChannel adds head filtering, normalising, dropouts, lead-in
 * silence, hiss, gain, offset, clipping and resampling. RoundTrip passes the result through an
 * ffmpeg codec, and WriteWav writes it; WriteDegradedTape runs that order. DataByteSeconds finds
 * when a data byte plays, and TestPrograms makes programs that come out the same for the same
 * seed.
 */
#include "tape_channel.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "pulse_units.h"
#include "tape_encoder.h"
#include "waveform_generator.h"

namespace nastro::channel {

namespace fs = std::filesystem;

namespace {

constexpr double k_pi = std::numbers::pi;

// One second-order section, run in place (direct form I, in double).
struct Biquad {
  double b0, b1, b2, a1, a2;

  // State starts at zero on each call, so each run filters the samples as a fresh signal; running
  // two sections one after the other cascades them.
  void Run(std::vector<float>& samples) const {
    double x1 = 0;
    double x2 = 0;
    double y1 = 0;
    double y2 = 0;
    for (float& sample : samples) {
      const auto x = static_cast<double>(sample);
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      sample = static_cast<float>(y);
    }
  }
};

// Butterworth low- and high-pass sections by the bilinear transform; quality 1/sqrt 2
// makes a second-order Butterworth on its own.
Biquad ButterworthSection(double corner_hz, double rate, bool high_pass,
                          double quality = 1 / std::numbers::sqrt2) {
  // w0 is the corner in radians per sample: 1 kHz at 44100 Hz gives about 0.1425.
  const double w0 = 2 * k_pi * corner_hz / rate;
  const double alpha = std::sin(w0) / (2 * quality);
  const double cosine = std::cos(w0);
  const double a0 = 1 + alpha;
  // The low-pass taps sum, against the feedback, to a gain of exactly one at DC; the high-pass
  // middle tap is minus the sum of the edge taps, so the taps cancel at DC.
  const double edge = high_pass ? (1 + cosine) / 2 : (1 - cosine) / 2;
  const double middle = high_pass ? -(1 + cosine) : 1 - cosine;
  return {edge / a0, middle / a0, edge / a0, -2 * cosine / a0, (1 - alpha) / a0};
}

// A first-order low-pass (bilinear transform) over the samples from begin to end.
template <typename Iterator>
void FirstOrderPass(Iterator begin, Iterator end, double corner_hz, double rate) {
  // k is the prewarped corner, so the response is 1/sqrt 2 exactly at corner_hz; since 2b / (1 +
  // a) = 1, DC passes at unity gain.
  const double k = std::tan(k_pi * corner_hz / rate);
  const double b = k / (1 + k);
  const double a = (k - 1) / (k + 1);
  double x1 = 0;
  double y1 = 0;
  // Works with forward or reverse iterators; ApplyHead uses both to run it backward.
  for (auto it = begin; it != end; ++it) {
    const auto x = static_cast<double>(*it);
    const double y = b * (x + x1) - a * y1;
    x1 = x;
    y1 = y;
    *it = static_cast<float>(y);
  }
}

// Normalised sinc, with x = 0 given its limit of 1 instead of dividing zero by zero.
double Sinc(double x) {
  return x == 0 ? 1 : std::sin(k_pi * x) / (k_pi * x);
}

// Blackman window over -1 to 1: 1 at the centre, 0 at the ends and beyond.
double Blackman(double u) {
  return std::abs(u) >= 1 ? 0 : 0.42 + 0.5 * std::cos(k_pi * u) + 0.08 * std::cos(2 * k_pi * u);
}

// A windowed-sinc low-pass four periods of the corner either side, centred: its constant
// delay taken out, so the tape stays where it was recorded.
void LinearPhaseLowPass(std::vector<float>& samples, double corner_hz, double rate) {
  const double cutoff = corner_hz / rate;  // cycles per sample
  // Four corner periods in samples: a 1 kHz corner at 44100 Hz gives a cutoff of about 0.0227, a
  // reach of ceil(176.4) = 177, and 355 taps.
  const auto reach = static_cast<std::ptrdiff_t>(std::ceil(4 / cutoff));
  std::vector<float> taps;
  double sum = 0;
  for (std::ptrdiff_t k = -reach; k <= reach; ++k) {
    const auto distance = static_cast<double>(k);
    // The window divides by reach + 1 so that the outermost taps are small but not zero.
    const double tap = 2 * cutoff * Sinc(2 * cutoff * distance) *
                       Blackman(distance / static_cast<double>(reach + 1));
    taps.push_back(static_cast<float>(tap));
    sum += tap;
  }
  // Taps are scaled to sum to one, so a constant signal passes unchanged away from the ends.
  for (float& tap : taps) tap = static_cast<float>(static_cast<double>(tap) / sum);
  const auto count = static_cast<std::ptrdiff_t>(samples.size());
  std::vector<float> out(samples.size());
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    // Output i takes inputs i - reach to i + reach, so no delay is added. Taps that would reach
    // before the first or past the last sample are skipped, as if the signal were zero there.
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(-reach, -i);
    const std::ptrdiff_t to = std::min<std::ptrdiff_t>(reach, count - 1 - i);
    float total = 0;
    for (std::ptrdiff_t k = from; k <= to; ++k) {
      total += taps[static_cast<std::size_t>(k + reach)] * samples[static_cast<std::size_t>(i + k)];
    }
    out[static_cast<std::size_t>(i)] = total;
  }
  // A separate output buffer is needed; filtering in place would read samples that were already
  // filtered.
  samples = std::move(out);
}

// What the head and its electronics do to whatever the tape carries.
void ApplyHead(std::vector<float>& samples, const Degradation& degradation, double rate) {
  // The high-pass runs first, then at most one low-pass chosen by head_filter, then the optional
  // difference. A corner of zero or less skips its filter.
  if (degradation.high_pass_hz > 0) {
    ButterworthSection(degradation.high_pass_hz, rate, true).Run(samples);
  }
  const double corner = degradation.low_pass_hz;
  if (corner > 0) {
    switch (degradation.head_filter) {
      case HeadFilter::ZeroPhase:
        // Forward and then backward over the same samples: the phase shifts cancel and the
        // magnitude is squared, so the corner ends up 6 dB down instead of 3.
        FirstOrderPass(samples.begin(), samples.end(), corner, rate);
        FirstOrderPass(samples.rbegin(), samples.rend(), corner, rate);
        break;
      case HeadFilter::FirstOrder:
        FirstOrderPass(samples.begin(), samples.end(), corner, rate);
        break;
      case HeadFilter::Butterworth2:
        ButterworthSection(corner, rate, false).Run(samples);
        break;
      case HeadFilter::Butterworth4:
        // The poles of a fourth-order Butterworth, as two sections.
        ButterworthSection(corner, rate, false, 1 / (2 * std::cos(k_pi / 8))).Run(samples);
        // The two qualities come to about 0.541 and 1.307. Together the two sections give the
        // fourth-order response at corner.
        ButterworthSection(corner, rate, false, 1 / (2 * std::cos(3 * k_pi / 8))).Run(samples);
        break;
      case HeadFilter::LinearPhase:
        LinearPhaseLowPass(samples, corner, rate);
        break;
    }
  }
  // A first difference: a step of height 1 becomes one sample of 1 followed by zeros. The first
  // sample is taken against 0.
  if (degradation.differentiate) {
    float previous = 0;
    for (float& sample : samples) {
      const float current = sample;
      sample = current - previous;
      previous = current;
    }
  }
}

// Scales the samples so that the largest magnitude equals peak. All-zero input is left as it is.
void Normalise(std::vector<float>& samples, float peak) {
  float highest = 0;
  for (float sample : samples) highest = std::max(highest, std::abs(sample));
  if (highest == 0) return;
  const float scale = peak / highest;
  for (float& sample : samples) sample *= scale;
}

// Dropouts are applied one after another, so overlapping dips multiply. A depth of 20 dB gives a
// floor of 0.1. Samples outside start - ramp to end + ramp are not touched.
void ApplyDropouts(std::vector<float>& samples, double rate, std::span<const Dropout> dropouts) {
  for (const Dropout& dropout : dropouts) {
    const double floor = std::pow(10.0, -dropout.depth_db / 20);
    const double ramp = dropout.ramp_ms / 1000 * rate;
    const double start = dropout.at_seconds * rate;
    const double end = start + dropout.length_ms / 1000 * rate;
    const auto first = static_cast<std::ptrdiff_t>(std::max(0.0, std::floor(start - ramp)));
    const auto last = std::min(static_cast<std::ptrdiff_t>(samples.size()),
                               static_cast<std::ptrdiff_t>(std::ceil(end + ramp)));
    for (std::ptrdiff_t i = first; i < last; ++i) {
      const auto time = static_cast<double>(i);
      // How far down, 0 to 1, along the raised-cosine ramps.
      double down = 1;
      // Along the ramp before start, down rises from 0 to 1. Halfway, down is 0.5, so with a 20 dB
      // depth the gain is 1 - 0.9 * 0.5 = 0.55.
      if (time < start) down = (1 - std::cos(k_pi * (time - (start - ramp)) / ramp)) / 2;
      if (time > end) down = (1 + std::cos(k_pi * (time - end) / ramp)) / 2;
      const double gain = 1 - (1 - floor) * std::clamp(down, 0.0, 1.0);
      samples[static_cast<std::size_t>(i)] *= static_cast<float>(gain);
    }
  }
}

double MeanPower(std::span<const float> samples) {
  double sum = 0;
  for (float sample : samples) sum += static_cast<double>(sample) * static_cast<double>(sample);
  // An empty span gives 0 rather than dividing by zero.
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

// Gaussian hiss at the given SNR against a signal of the given mean power: white, or,
// when it is on the tape, through the head as the signal went.
void AddHiss(std::vector<float>& samples, double power, const Degradation& degradation,
             double rate) {
  // Seeded from the degradation, so the same seed gives the same hiss on every run.
  std::mt19937 random(degradation.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<float> hiss(samples.size());
  for (float& sample : hiss) sample = static_cast<float>(normal(random));
  // Hiss on the tape goes through the same head filters as the signal before its power is
  // measured, so the requested SNR holds after the shaping.
  if (degradation.hiss_on_tape) ApplyHead(hiss, degradation, rate);
  const double hiss_power = MeanPower(hiss);
  if (hiss_power == 0) return;
  // Scales the hiss power to power / 10^(snr/10): at 20 dB and a signal power of 0.25, the hiss
  // power is 0.0025.
  const double scale = std::sqrt(power / std::pow(10.0, *degradation.snr_db / 10) / hiss_power);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] += static_cast<float>(scale * static_cast<double>(hiss[i]));
  }
}

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// Reads every frame as float and keeps only the first channel of each, at the file's own sample
// rate.
Recording ReadWav(const fs::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file.get(), interleaved.data(), info.frames);
  Recording recording;
  recording.rate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  for (std::size_t i = 0; i < interleaved.size(); i += channels) {
    recording.samples.push_back(interleaved[i]);
  }
  return recording;
}

// Wraps a path in single quotes for the shell command lines that RoundTrip builds.
std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

// Returns 2 * cycles.size() + 1 edge times in seconds, starting at the lead. Each cycle gives two
// halves split by duty, and a final edge closes the wave. Each half lasts its cycle count divided
// by the current speed and by k_clock_pal.
std::vector<double> PlayEdges(std::span<const uint32_t> cycles, const Degradation& degradation) {
  // The seed is XORed with a fixed value, so jitter is drawn from a different stream than the hiss
  // from the same seed.
  std::mt19937 random(degradation.seed ^ 0x6a177e5u);
  std::normal_distribution<double> jitter(0.0, degradation.jitter_us * 1e-6);
  const double lead = encode::WaveformGenerator::k_lead_seconds;
  std::vector<double> edges;
  edges.reserve(2 * cycles.size() + 1);
  // The edges where the deck puts them, then each moved on its own.
  double seconds = lead;
  const auto add = [&](double length_cycles) {
    // Speed is taken once per half, at the half's start, from wow and flutter sines over the time
    // since the lead; flutter's sine is offset by one radian. A speed of 1.02 with no wow or
    // flutter makes every half about 2% shorter.
    const double speed = degradation.speed *
                         (1 +
                          degradation.wow_percent / 100 *
                              std::sin(2 * k_pi * degradation.wow_hz * (seconds - lead)) +
                          degradation.flutter_percent / 100 *
                              std::sin(2 * k_pi * degradation.flutter_hz * (seconds - lead) + 1.0));
    seconds += length_cycles / speed / k_clock_pal;
  };
  for (const uint32_t cycle : cycles) {
    edges.push_back(seconds);
    add(static_cast<double>(cycle) * degradation.duty);
    edges.push_back(seconds);
    add(static_cast<double>(cycle) * (1 - degradation.duty));
  }
  edges.push_back(seconds);
  if (degradation.jitter_us > 0) {
    for (double& edge : edges) edge += jitter(random);
    // Jitter never turns two edges over: each stays a microsecond after the one before.
    for (std::size_t i = 1; i < edges.size(); ++i) {
      // If jitter moves an edge to before the one ahead of it, the edge is set to that one plus 1
      // µs.
      edges[i] = std::max(edges[i], edges[i - 1] + 1e-6);
    }
  }
  return edges;
}

Recording Render(std::span<const uint32_t> cycles, const Degradation& degradation) {
  const std::vector<double> edges = PlayEdges(cycles, degradation);
  constexpr double k_rate = k_render_rate;
  const double lead = encode::WaveformGenerator::k_lead_seconds;
  Recording recording;
  // The samples run from time 0 to the last edge plus another lead.
  const double end = edges.back() + lead;
  const auto count = static_cast<std::size_t>(std::ceil(end * k_rate));
  recording.samples.resize(count);
  // The wave is high before edge 0, low after it, and so on: high after every odd edge.
  std::size_t next = 0;  // the first edge not before the sample's window
  // Each sample is the mean of the ±1 wave over its width, so an edge inside a sample gives a
  // value in between. Going high to low a quarter of the way in gives 0.25 - 0.75 = -0.5 times
  // k_peak.
  if (degradation.source == Source::Square) {
    for (std::size_t n = 0; n < count; ++n) {
      // The mean of the wave over the sample's width.
      double from = (static_cast<double>(n) - 0.5) / k_rate;
      const double to = (static_cast<double>(n) + 0.5) / k_rate;
      double sum = 0;
      while (next < edges.size() && edges[next] < to) {
        const double level = next % 2 == 0 ? 1 : -1;  // before edge `next`
        // An edge before from adds nothing. `next` carries over between samples because both the
        // edges and the windows only move forward.
        sum += level * (std::max(edges[next], from) - from);
        from = std::max(edges[next], from);
        ++next;
      }
      const double level = next % 2 == 0 ? 1 : -1;
      sum += level * (to - from);
      recording.samples[n] = static_cast<float>(static_cast<double>(k_peak) * sum * k_rate);
    }
    return recording;
  }
  // Otherwise each half is a flat top with half-sine shoulders at its edges. A shoulder lasts up
  // to 0.5 ms but no more than half of the half: a 0.6 ms half gets 0.3 ms shoulders.
  constexpr double k_edge_seconds = 0.0005;
  for (std::size_t n = 0; n < count; ++n) {
    const double time = static_cast<double>(n) / k_rate;
    while (next < edges.size() && edges[next] <= time) ++next;
    // Before the first edge the half starts at 0; after the last edge it runs to end.
    const double start = next == 0 ? 0 : edges[next - 1];
    const double stop = next < edges.size() ? edges[next] : end;
    const double level = next % 2 == 0 ? 1 : -1;
    const double edge = std::min(k_edge_seconds, (stop - start) / 2);
    const double nearest = std::min(time - start, stop - time);
    const double rise = nearest >= edge ? 1 : std::sin(k_pi / 2 * nearest / edge);
    recording.samples[n] = static_cast<float>(static_cast<double>(k_peak) * level * rise);
  }
  return recording;
}

// Power is measured after normalising but before dropouts and the lead-in. The SNR is therefore
// set against the signal itself, and the hiss fills the silence and the dips at full level.
// Clipping to ±1 comes after gain and offset, and resampling comes last.
void ApplyChannel(Recording& recording, const Degradation& degradation) {
  std::vector<float>& samples = recording.samples;
  const auto rate = static_cast<double>(recording.rate);
  ApplyHead(samples, degradation, rate);
  // A recording level set by the user, whatever the head left of the signal.
  Normalise(samples, k_peak);
  const double power = MeanPower(samples);
  ApplyDropouts(samples, rate, degradation.dropouts);
  // The lead-in is converted to samples, rounded down, and inserted as zeros before the tape.
  const auto lead_in = static_cast<std::size_t>(degradation.lead_in_seconds * rate);
  samples.insert(samples.begin(), lead_in, 0.0f);
  if (degradation.snr_db) AddHiss(samples, power, degradation, rate);
  const float gain = (degradation.invert ? -1.0f : 1.0f) *
                     static_cast<float>(std::pow(10.0, degradation.gain_db / 20));
  const auto offset = static_cast<float>(degradation.dc_offset);
  for (float& sample : samples) sample = std::clamp(sample * gain + offset, -1.0f, 1.0f);
  // Resamples only when a nonzero rate different from the recording's rate is asked for.
  if (degradation.sample_rate > 0 && degradation.sample_rate != recording.rate) {
    recording = Resample(recording, degradation.sample_rate);
  }
}

Recording Resample(const Recording& recording, int rate) {
  constexpr double k_zero_crossings = 16;
  // Rational resampling: 44100 to 48000 Hz has a gcd of 300, so there are 160 phases and a step of
  // 147, and output m reads around input m * 147 / 160.
  const int common = std::gcd(recording.rate, rate);
  const auto phases = static_cast<std::size_t>(rate / common);
  const auto step = static_cast<std::size_t>(recording.rate / common);
  // The cut-off in cycles per input sample, 45% of the lower rate.
  const double cutoff = 0.45 * std::min(recording.rate, rate) / recording.rate;
  const double reach = k_zero_crossings / (2 * cutoff);
  const auto taps = static_cast<std::ptrdiff_t>(std::ceil(reach));
  // Output sample m sits at input time m * step / phases: a whole part and one of
  // `phases` fractions, each with its own set of taps.
  std::vector<std::vector<double>> kernels(phases);
  for (std::size_t phase = 0; phase < phases; ++phase) {
    const double fraction = static_cast<double>(phase) / static_cast<double>(phases);
    for (std::ptrdiff_t k = -taps; k <= taps; ++k) {
      const double distance = static_cast<double>(k) - fraction;
      kernels[phase].push_back(2 * cutoff * Sinc(2 * cutoff * distance) *
                               Blackman(distance / reach));
    }
  }
  Recording out;
  out.rate = rate;
  const auto& in = recording.samples;
  // The output length is the input length times phases over step, rounded down: 44100 samples
  // become 48000.
  const std::size_t count = in.size() * phases / step;
  out.samples.resize(count);
  for (std::size_t m = 0; m < count; ++m) {
    const auto whole = static_cast<std::ptrdiff_t>(m * step / phases);
    const std::vector<double>& kernel = kernels[m * step % phases];
    double sum = 0;
    for (std::ptrdiff_t k = -taps; k <= taps; ++k) {
      const std::ptrdiff_t at = whole + k;
      // Inputs beyond either end are skipped, as if they were zero.
      if (at < 0 || at >= static_cast<std::ptrdiff_t>(in.size())) continue;
      sum += kernel[static_cast<std::size_t>(k + taps)] *
             static_cast<double>(in[static_cast<std::size_t>(at)]);
    }
    out.samples[m] = static_cast<float>(sum);
  }
  return out;
}

bool HaveFfmpeg() {
  // Checked once per process, by whether `ffmpeg -version` exits with 0; a static keeps the
  // answer.
  static const bool found = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return found;
}

namespace {

struct Encoder {
  const char* name;
  const char* extension;
  const char* options;  // beyond the bit rate
};

// Mp3 and None both fall through to the LAME encoder. RoundTrip returns before encoding for None,
// and CodecName reports None as "none".
Encoder EncoderOf(Codec codec) {
  switch (codec) {
    case Codec::Mp3Shine:
      return {"libshine", "mp3", ""};
    case Codec::Ogg:
      return {"libvorbis", "ogg", ""};
    case Codec::Aac:
      return {"aac", "m4a", ""};
    case Codec::Opus:
      // Opus is encoded at 48 kHz; the decode step converts it back to the recording's rate.
      return {"libopus", "opus", " -ar 48000"};
    case Codec::Mp3:
    case Codec::None:
      break;
  }
  return {"libmp3lame", "mp3", ""};
}

}  // namespace

std::string CodecName(Codec codec) {
  return codec == Codec::None ? "none" : EncoderOf(codec).name;
}

// Writes a 16-bit WAV and encodes it. It then decodes back to mono 32-bit float at the original
// rate, reads that, and removes all three files. If either ffmpeg run fails, an exception carries
// the encode command and the files stay in scratch.
Recording RoundTrip(const Recording& recording, Codec codec, int kbps, const fs::path& scratch) {
  if (codec == Codec::None) return recording;
  const Encoder encoder = EncoderOf(codec);
  const fs::path source = scratch / "codec_in.wav";
  const fs::path encoded = scratch / (std::string("codec.") + encoder.extension);
  const fs::path decoded = scratch / "codec_out.wav";
  WriteWav(source, recording, 16);
  const std::string run = "ffmpeg -nostdin -v error -y ";
  const std::string encode = run + "-i " + Quoted(source) + " -c:a " + encoder.name +
                             encoder.options + " -b:a " + std::to_string(kbps) + "k " +
                             Quoted(encoded);
  const std::string decode = run + "-i " + Quoted(encoded) + " -ac 1 -ar " +
                             std::to_string(recording.rate) + " -c:a pcm_f32le " + Quoted(decoded);
  if (std::system(encode.c_str()) != 0 || std::system(decode.c_str()) != 0) {
    throw std::runtime_error("ffmpeg failed: " + encode);
  }
  Recording back = ReadWav(decoded);
  fs::remove(source);
  fs::remove(encoded);
  fs::remove(decoded);
  return back;
}

void WriteWav(const fs::path& path, const Recording& recording, int bits) {
  SF_INFO info{};
  info.samplerate = recording.rate;
  info.channels = 1;
  // A bits value of 8 writes unsigned 8-bit PCM; any other value writes 16-bit PCM.
  info.format = SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
  // With clipping on, floats outside ±1 are clamped instead of wrapping when they are converted to
  // integers.
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const auto frames = static_cast<sf_count_t>(recording.samples.size());
  if (sf_writef_float(file.get(), recording.samples.data(), frames) != frames) {
    throw std::runtime_error(path.string() + ": " + sf_strerror(file.get()));
  }
}

// The steps run in a fixed order: render, channel, codec round trip, then write at the
// degradation's bit depth.
void WriteDegradedTape(const fs::path& path, std::span<const uint32_t> cycles,
                       const Degradation& degradation, const fs::path& scratch) {
  Recording recording = Render(cycles, degradation);
  ApplyChannel(recording, degradation);
  recording = RoundTrip(recording, degradation.codec, degradation.kbps, scratch);
  WriteWav(path, recording, degradation.bits);
}

// Flips every bit of one data byte, encodes the tape both ways, and sums the cycle lengths before
// the first cycle that differs. That sum over k_clock_pal, plus the lead, is the time in seconds
// on a tape played at normal speed.
double DataByteSeconds(std::string_view format, std::span<const encode::Program> programs,
                       std::size_t program, std::size_t byte) {
  std::vector<encode::Program> changed(programs.begin(), programs.end());
  changed[program].data[byte] ^= 0xFF;
  const auto original = encode::EncodeTape(format, programs);
  const auto altered = encode::EncodeTape(format, changed);
  const auto first = std::mismatch(original.begin(), original.end(), altered.begin()).first;
  const uint64_t cycles = std::accumulate(original.begin(), first, uint64_t{0});
  return encode::WaveformGenerator::k_lead_seconds +
         static_cast<double>(cycles) / static_cast<double>(k_clock_pal);
}

// Programs load at 0x0801, 0x1801, 0x2801 and so on, and are named CHANNEL 1, CHANNEL 2 and so on.
std::vector<encode::Program> TestPrograms(std::size_t count, std::size_t size, uint32_t seed) {
  std::vector<encode::Program> programs(count);
  uint32_t state = seed;
  for (std::size_t p = 0; p < count; ++p) {
    programs[p].load_address = static_cast<uint16_t>(0x0801 + 0x1000 * p);
    programs[p].name = encode::Program::MakeName("CHANNEL " + std::to_string(p + 1));
    for (std::size_t i = 0; i < size; ++i) {
      // A linear congruential step modulo 2^32, since unsigned overflow wraps. The state carries
      // across programs, and only its top byte is kept.
      state = state * 1664525 + 1013904223;
      programs[p].data.push_back(static_cast<uint8_t>(state >> 24));
    }
  }
  return programs;
}

}  // namespace nastro::channel
