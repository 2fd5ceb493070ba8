// A model of the channel between a tape and a sound card, to measure how much of it the
// audio reader survives. A rendered tape goes through a deck (speed error, wow, flutter),
// a read head (band-pass, optionally differentiating), the tape itself (dropouts, hiss),
// the sound card (offset, inversion, clipping, sample rate, bit depth) and, if asked, a
// lossy codec. Every random choice comes from a fixed seed, so a recording is the same on
// every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "program.h"

namespace nastro::channel {

// Mono samples, full scale +-1.
struct Recording {
  std::vector<float> samples;
  int rate = 44100;
};

struct Dropout {
  double at_seconds = 0;  // where the full depth begins, in the recording's own time
  double length_ms = 30;  // at full depth
  double depth_db = 20;
  double ramp_ms = 1;  // each way, a raised cosine: the tape lifts off and settles back
};

enum class Codec : uint8_t { None, Mp3, Ogg };

struct Degradation {
  // The deck. Speed above 1 plays the tape fast: every cycle shorter.
  double speed = 1;
  double wow_percent = 0;  // peak deviation of the speed
  double wow_hz = 0.5;
  double flutter_percent = 0;
  double flutter_hz = 12;
  // The read head. Its losses at high frequencies (gap, spacing, azimuth) come from
  // symmetric spatial responses, so by default the low-pass is zero-phase: a first-order
  // section run forward and backward, -3 dB at the corner and 12 dB per octave above.
  // minimum_phase_low_pass makes it a causal second-order Butterworth instead, whose
  // delay differs from one cycle length to another. The high-pass, from the electronics,
  // is a causal second-order Butterworth. A corner of 0 is none. differentiate takes a
  // bare head's derivative of the flux.
  double low_pass_hz = 0;
  bool minimum_phase_low_pass = false;
  double high_pass_hz = 0;
  bool differentiate = false;
  // The tape.
  std::vector<Dropout> dropouts;
  double lead_in_seconds = 0;    // silence before the tape; the hiss covers it too
  std::optional<double> snr_db;  // white Gaussian hiss, against the tape's mean power
  // The sound card. The signal peaks at half of full scale; gain above that clips at
  // full scale, after the offset is added.
  double dc_offset = 0;
  double gain_db = 0;
  bool invert = false;
  int sample_rate = 0;  // 0: the rendering rate, 44100 Hz
  int bits = 16;        // 8 or 16
  Codec codec = Codec::None;
  int kbps = 128;
  uint32_t seed = 1;
};

inline constexpr int k_render_rate = 44100;
inline constexpr float k_peak = 0.5f;

// The tape's cycles as a deck with the given speed error, wow and flutter plays them. Each
// cycle is scaled by the speed at its own time, which is what resampling a recording by a
// slowly varying factor does to it, without the interpolation error.
std::vector<uint32_t> PlayCycles(std::span<const uint32_t> cycles, const Degradation& degradation);

// The cycles as a square wave at k_render_rate, peaking at k_peak.
Recording Render(std::span<const uint32_t> cycles);

// Head, tape and sound card, up to and including the sample rate; no codec, no bit depth.
void ApplyChannel(Recording& recording, const Degradation& degradation);

// A windowed-sinc resampler with its cut-off below both Nyquist frequencies.
Recording Resample(const Recording& recording, int rate);

// Whether an ffmpeg with which to round-trip through a codec is on the PATH.
bool HaveFfmpeg();

// Encodes at kbps and decodes again through ffmpeg, in a folder of scratch files. Throws
// std::runtime_error if ffmpeg fails.
Recording RoundTrip(const Recording& recording, Codec codec, int kbps,
                    const std::filesystem::path& scratch);

// A WAV of 8-bit (unsigned) or 16-bit samples. Throws std::runtime_error on failure.
void WriteWav(const std::filesystem::path& path, const Recording& recording, int bits);

// The whole chain, from the tape's cycles to a WAV file. Codec round trips use scratch.
void WriteDegradedTape(const std::filesystem::path& path, std::span<const uint32_t> cycles,
                       const Degradation& degradation, const std::filesystem::path& scratch);

// Where, in seconds from the start of the rendering, the given byte of the given program
// is first recorded: found by encoding the tape again with that byte changed.
double DataByteSeconds(std::string_view format, std::span<const encode::Program> programs,
                       std::size_t program, std::size_t byte);

// Programs of pseudo-random bytes, for tapes to degrade.
std::vector<encode::Program> TestPrograms(std::size_t count, std::size_t size, uint32_t seed);

}  // namespace nastro::channel
