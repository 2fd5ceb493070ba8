/*
 * Turns incoming interleaved frames into meter levels and, once, into advice on the start of the
 * signal. Each frame is reduced to its loudest channel's sample. Tenth-second windows give the
 * peak, RMS, clipping and silence figures, while the first k_judged_seconds from the first sample
 * above the signal threshold build up a peak, a clipped count, a power and 50 and 60 Hz
 * projections, which JudgeStart turns into words. One mutex guards all state, so Add on the
 * reading thread and the getters on others can interleave.
 */
#include "level_meter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace nastro::core {
namespace {

// A sample this close to full scale has been clipped (by the card or before it).
constexpr double k_full_scale = 0.999;
// Share of the judged samples at full scale that flattens the waves enough to matter.
constexpr double k_clipping_share = 0.001;
// Hum this strong beside the whole signal (its power share) moves the zero crossings.
constexpr double k_hum_share = 0.1;
constexpr double k_hum_hz[2] = {50, 60};

// At or below 1e-6, which is exactly -120 dB, the floor is returned, which also keeps log10 away
// from zero.
double Dbfs(double amplitude) {
  return amplitude <= 1e-6 ? -120.0 : 20.0 * std::log10(amplitude);
}

}  // namespace

LevelMeter::LevelMeter(int rate, int channels) : m_rate(rate), m_channels(channels) {}

void LevelMeter::Add(std::span<const float> interleaved) {
  const auto channels = static_cast<std::size_t>(m_channels);
  // At 44100 Hz a window is 4410 frames; below 10 Hz it is held at one frame.
  const auto window = static_cast<uint64_t>(std::max(1, m_rate / 10));
  const auto judged_limit = static_cast<uint64_t>(k_judged_seconds * m_rate);
  // -50 dBFS is an amplitude of about 0.0032.
  const double signal = std::pow(10.0, k_signal_dbfs / 20.0);
  std::lock_guard lock(m_mutex);
  for (std::size_t frame = 0; frame + channels <= interleaved.size(); frame += channels) {
    double loudest = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const auto value = static_cast<double>(interleaved[frame + c]);
      // The sign is kept, since the hum projections need the signed sample; on equal magnitudes
      // the later channel wins.
      if (std::abs(value) >= std::abs(loudest)) loudest = value;
    }
    const double sample = loudest;
    const double magnitude = std::abs(sample);
    const bool clipped = magnitude >= k_full_scale;
    m_window_peak = std::max(m_window_peak, magnitude);
    m_window_square += sample * sample;
    m_window_clipped |= clipped;
    m_levels.clipped_samples += clipped ? 1U : 0U;
    ++m_frames;
    if (++m_window_frames == window) {
      m_levels.peak_dbfs = Dbfs(m_window_peak);
      m_levels.rms_dbfs = Dbfs(std::sqrt(m_window_square / static_cast<double>(window)));
      m_levels.clipping = m_window_clipped;
      // Each quiet window adds its length and any loud window resets the count, so SilentSeconds
      // moves in tenth-second steps.
      m_silent_frames = m_window_peak >= signal ? 0 : m_silent_frames + window;
      m_window_frames = 0;
      m_window_peak = 0;
      m_window_square = 0;
      m_window_clipped = false;
    }
    // The start of the signal: its first seconds above the hiss.
    if (!m_judged && (m_judged_frames > 0 || magnitude >= signal)) {
      // Time is counted from the first judged frame, so the phases start at zero there.
      const double t = static_cast<double>(m_judged_frames) / m_rate;
      for (int h = 0; h < 2; ++h) {
        const double phase = 2 * std::numbers::pi * k_hum_hz[h] * t;
        m_hum_cos[h] += sample * std::cos(phase);
        m_hum_sin[h] += sample * std::sin(phase);
      }
      m_judged_peak = std::max(m_judged_peak, magnitude);
      m_judged_clipped += clipped ? 1U : 0U;
      m_judged_square += sample * sample;
      // Example: 44100 Hz times 3 seconds is 132300 frames; JudgeStart sets m_judged on that
      // frame, which stops any further judging.
      if (++m_judged_frames == judged_limit) JudgeStart();
    }
  }
  m_levels.seconds = static_cast<double>(m_frames) / m_rate;
}

void LevelMeter::JudgeStart() {
  m_judged = true;
  const auto count = static_cast<double>(m_judged_frames);
  const double peak = Dbfs(m_judged_peak);
  const double power = m_judged_square / count;
  double hum_power = 0;
  double hum_hz = 0;
  for (int h = 0; h < 2; ++h) {
    // The power of a tone of that frequency: twice the square of its mean projection.
    const double a = m_hum_cos[h] / count;
    const double b = m_hum_sin[h] / count;
    // A sine of amplitude A gives mean projections whose squares sum to A²/4; doubling that gives
    // A²/2, the sine's power.
    const double tone = 2 * (a * a + b * b);
    if (tone > hum_power) {
      hum_power = tone;
      hum_hz = k_hum_hz[h];
    }
  }
  LevelAdvice advice;
  // The order sets priority: clipping, then too quiet, then hum. Example: over 132300 judged
  // frames, 133 or more clipped samples count as clipping, and so does a peak above -1 dBFS even
  // with none.
  if (static_cast<double>(m_judged_clipped) > k_clipping_share * count || peak > k_loud_dbfs) {
    advice.kind = LevelAdvice::Kind::Clipping;
    advice.text = fmt::format(
        "clipping: the leader reaches full scale; turn the input level down until it peaks "
        "around -6 dBFS, then start again");
  } else if (peak < k_too_quiet_dbfs) {
    advice.kind = LevelAdvice::Kind::TooQuiet;
    advice.text = fmt::format(
        "too quiet: the leader peaks at {:.0f} dBFS; turn the input level (or the deck's "
        "volume) up until it peaks around -6 dBFS, then start again",
        peak);
  } else if (power > 0 && hum_power > k_hum_share * power) {
    advice.kind = LevelAdvice::Kind::Hum;
    advice.text = fmt::format(
        "hum: a {:.0f} Hz tone carries {:.0f}% of the signal; check the cable and the deck's "
        "ground (a ground loop), or plug the deck into the same socket as the computer",
        hum_hz, 100.0 * hum_power / power);
  } else {
    advice.text = fmt::format("level suits decoding: the leader peaks at {:.0f} dBFS", peak);
  }
  m_advice = std::move(advice);
}

Levels LevelMeter::Current() const {
  std::lock_guard lock(m_mutex);
  return m_levels;
}

std::optional<LevelAdvice> LevelMeter::TakeAdvice() {
  std::lock_guard lock(m_mutex);
  // Exchanging leaves nullopt behind, so the advice is handed out only once.
  return std::exchange(m_advice, std::nullopt);
}

double LevelMeter::SilentSeconds() const {
  std::lock_guard lock(m_mutex);
  return static_cast<double>(m_silent_frames) / m_rate;
}

}  // namespace nastro::core
