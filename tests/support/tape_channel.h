// A model of the channel between a tape and a sound card, to measure how much of it the
// audio reader survives. A tape's cycles are played by a deck (speed error, wow, flutter,
// jitter of every edge), recorded as a square or a rounded wave of either duty, read by a
// head of one of several responses (first to fourth order, causal or symmetric, optionally
// differentiating), marred by the tape (dropouts, hiss on the tape or in the electronics),
// taken by a sound card (offset, inversion, clipping, sample rate, bit depth) and, if
// asked, squeezed through a lossy codec. No single shape of the signal stands for the
// field: the robustness bench sweeps each fault over every shape. Every random choice
// comes from a fixed seed, so a recording is the same on every run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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

// Each through ffmpeg's encoder of that name: libmp3lame, libshine (a fixed-point MP3
// encoder), libvorbis, ffmpeg's own AAC, libopus (at 48 kHz, its own rate).
enum class Codec : uint8_t { None, Mp3, Mp3Shine, Ogg, Aac, Opus };

// What the deck's head and electronics do above their corner.
enum class HeadFilter : uint8_t {
  // A first-order section run forward and backward: no delay at any frequency, -6 dB at
  // the corner and 12 dB per octave above, as a head's gap, spacing and azimuth losses
  // (symmetric spatial responses) are.
  ZeroPhase,
  // A causal first-order section (an RC): 6 dB per octave, up to 90 degrees late.
  FirstOrder,
  // A causal second-order Butterworth: 12 dB per octave, its delay different from one
  // cycle length to another.
  Butterworth2,
  // A causal fourth-order Butterworth: 24 dB per octave, and twice the phase shift.
  Butterworth4,
  // A windowed-sinc FIR: -6 dB at the corner, steep, the same delay at every frequency.
  LinearPhase,
};

// The wave the tape was recorded with.
enum class Source : uint8_t {
  Square,   // sharp edges, each sample the mean of the wave over its width
  Rounded,  // half a sine per half-wave; longer ones (pauses) rise and fall in 0.5 ms
};

struct Degradation {
  // The deck. Speed above 1 plays the tape fast: every cycle shorter.
  double speed = 1;
  double wow_percent = 0;  // peak deviation of the speed
  double wow_hz = 0.5;
  double flutter_percent = 0;
  double flutter_hz = 12;
  // Every edge early or late on its own, Gaussian, this many microseconds (one standard
  // deviation): the scatter of a real deck's pulses beyond its wow and flutter.
  double jitter_us = 0;
  // The recording. Duty is the share of each cycle in its first (low) half.
  Source source = Source::Square;
  double duty = 0.5;
  // The read head: a low-pass of the given shape, a causal second-order Butterworth
  // high-pass from the electronics; a corner of 0 is none. differentiate takes a bare
  // head's derivative of the flux.
  double low_pass_hz = 0;
  HeadFilter head_filter = HeadFilter::ZeroPhase;
  double high_pass_hz = 0;
  bool differentiate = false;
  // The tape.
  std::vector<Dropout> dropouts;
  double lead_in_seconds = 0;  // silence before the tape; the hiss covers it too
  // Gaussian hiss, its SNR against the tape's mean power as the sound card hears it.
  // Electronics' hiss is white; hiss on the tape passes the head with the signal, so its
  // power lies where the tape's cycles are.
  std::optional<double> snr_db;
  bool hiss_on_tape = false;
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

// Where each edge of the tape's cycles falls, in seconds, as a deck with the given speed
// error, wow, flutter and jitter plays them: a falling edge at the start of each cycle, a
// rising one after its low half, and one more where the last cycle ends. Each half-wave
// is scaled by the speed at its own time, which is what resampling a recording by a
// slowly varying factor does to it, without the interpolation error.
std::vector<double> PlayEdges(std::span<const uint32_t> cycles, const Degradation& degradation);

// The played tape as its source wave at k_render_rate, peaking at k_peak, high for
// encode::WaveformGenerator::k_lead_seconds before the first edge and low as long after
// the last.
Recording Render(std::span<const uint32_t> cycles, const Degradation& degradation);

// Head, tape and sound card, up to and including the sample rate; no codec, no bit depth.
void ApplyChannel(Recording& recording, const Degradation& degradation);

// A windowed-sinc resampler with its cut-off below both Nyquist frequencies.
Recording Resample(const Recording& recording, int rate);

// Whether an ffmpeg with which to round-trip through a codec is on the PATH.
bool HaveFfmpeg();

// The ffmpeg encoder that stands for the codec.
std::string CodecName(Codec codec);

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
