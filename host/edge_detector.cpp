#include "edge_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace nastro {

namespace {
// The triangle filter spans this many samples at each end of its reach: 3 (five taps)
// at 44.1 and 48 kHz, which passes the fastest tape cycles (4.6 kHz) almost whole and
// halves the hiss; none at 11025 Hz and below, where every sample counts.
constexpr double k_filter_rate_per_tap = 14700;
// Below this rate the crossing is placed by a cubic through four samples, not a line
// through two: a cycle of four or five samples is far from straight near its crossing.
constexpr double k_cubic_below_rate = 30000;
// A half-wave turns the signal over once it reaches this share of the envelope.
constexpr float k_level_share = 0.125f;
// How much of the envelope survives each half-wave: it follows a fall of 40 dB in about
// 16 half-waves, and the look ahead covers a faster one.
constexpr float k_envelope_decay = 0.75f;
// The offset follows slow drift, with a time constant of about half a second.
constexpr double k_offset_seconds = 0.5;
// Each half-wave's peak moves the running peak means by this share.
constexpr float k_peak_weight = 0.125f;
// The signal level relaxes by half in 30 s: the hiss of the gap between two programs is
// still gated at its end.
constexpr double k_signal_halving_seconds = 30;
// A hiss floor that is no longer met doubles each second.
constexpr double k_floor_doubling_seconds = 1;
// A sub-block whose peak is this many times its mean level is noise, not a tape's
// cycles, whose peak is at most about 1.6 times their mean (a sine's).
constexpr float k_noise_crest = 2.5f;
// Hiss is gated once the signal stands this far above it, at this many times its
// sub-block peak, which in a signal that loud leaves every real half-wave clear.
constexpr float k_signal_over_floor = 6;
constexpr float k_gate_over_floor = 2;
// Half-waves below this (about -70 dBFS) are taken as silence, whatever else is known.
constexpr float k_min_level = 3e-4f;
constexpr float k_int16_scale = 1.0f / 32768;

int32_t Units(double units) {
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  return units >= k_max ? std::numeric_limits<int32_t>::max()
                        : static_cast<int32_t>(units + 0.5);
}

float Decay(double per_second, double sample_rate) {
  return static_cast<float>(std::exp(-static_cast<double>(EdgeDetector::k_sub_block) /
                                     (per_second * sample_rate)));
}

// Infinities, NaNs and absurd values in a float recording would make crossing times
// meaningless; they count as silence.
float ToFloat(float sample) { return std::abs(sample) <= 1e6f ? sample : 0.0f; }
float ToFloat(int16_t sample) { return static_cast<float>(sample) * k_int16_scale; }
}  // namespace

EdgeDetector::EdgeDetector(double sample_rate, bool invert, double units_per_second)
    : m_units_per_sample(units_per_second / sample_rate),
      m_invert(invert),
      m_reach(2 * (std::clamp(static_cast<std::size_t>(
                                  std::lround(sample_rate / k_filter_rate_per_tap)),
                              std::size_t{1}, k_max_reach / 2 + 1) -
                   1)),
      m_cubic(sample_rate < k_cubic_below_rate),
      m_offset_weight(1.0f - Decay(k_offset_seconds, sample_rate)),
      m_signal_decay(Decay(k_signal_halving_seconds / std::log(2.0), sample_rate)),
      m_floor_rise(1.0f / Decay(k_floor_doubling_seconds / std::log(2.0), sample_rate)) {
  // A triangle: the box of m_reach / 2 + 1 samples applied twice, normalised.
  const std::size_t half = m_reach / 2;
  float sum = 0;
  for (std::size_t k = 0; k <= m_reach; ++k) {
    const auto distance = static_cast<float>(k > half ? k - half : half - k);
    m_taps[k] = static_cast<float>(half + 1) - distance;
    sum += m_taps[k];
  }
  for (float& tap : m_taps) tap /= sum;
}

template <typename Sample>
void EdgeDetector::RunPulses(std::span<const Sample> samples, std::vector<int32_t>& pulses,
                             std::vector<double>* pulse_ends) {
  Run(samples, [this, &pulses, pulse_ends](double time, float, bool rising) {
    AddPulseEdge(time, rising, pulses, pulse_ends);
  });
}

void EdgeDetector::AddPulseEdge(double time, bool rising, std::vector<int32_t>& pulses,
                                std::vector<double>* pulse_ends) {
  if (rising != m_invert) return;
  if (m_have_edge) {
    pulses.push_back(Units((time - m_last_edge) * m_units_per_sample));
    if (pulse_ends != nullptr) pulse_ends->push_back(time);
  }
  m_last_edge = time;
  m_have_edge = true;
}

void EdgeDetector::Process(std::span<const float> samples, std::vector<int32_t>& pulses,
                           std::vector<double>* pulse_ends) {
  RunPulses(samples, pulses, pulse_ends);
}

void EdgeDetector::Process(std::span<const int16_t> samples, std::vector<int32_t>& pulses,
                           std::vector<double>* pulse_ends) {
  RunPulses(samples, pulses, pulse_ends);
}

void EdgeDetector::Finish(std::vector<int32_t>& pulses, std::vector<double>* pulse_ends) {
  if (m_opened == 0) return;
  m_ring[(m_opened - 1) % k_ring].peak = std::bit_cast<float>(m_peak_bits);
  const auto on_edge = [&](double time, float, bool rising) {
    AddPulseEdge(time, rising, pulses, pulse_ends);
  };
  while (m_judged < m_opened) Judge(m_judged++, m_opened, on_edge);
}

void EdgeDetector::ProcessEdges(std::span<const float> samples, std::vector<Edge>& edges) {
  Run(samples, [&edges](double time, float peak, bool rising) {
    edges.push_back({time, peak, rising});
  });
}

void EdgeDetector::ProcessEdges(std::span<const int16_t> samples, std::vector<Edge>& edges) {
  Run(samples, [&edges](double time, float peak, bool rising) {
    edges.push_back({time, peak, rising});
  });
}

void EdgeDetector::Survey(std::span<const float> samples) { RunSurvey(samples); }
void EdgeDetector::Survey(std::span<const int16_t> samples) { RunSurvey(samples); }

void EdgeDetector::AdoptLevels(const EdgeDetector& surveyor) {
  m_signal = surveyor.m_signal;
  m_floor = surveyor.m_floor;
  m_gate = surveyor.m_gate;
}

template <typename Sample, typename OnEdge>
void EdgeDetector::Run(std::span<const Sample> samples, OnEdge on_edge) {
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), k_sub_block);
    Filter(samples.first(count));
    const std::size_t crossings = Scan(count);
    JudgeCrossings(crossings, on_edge);
    TrackLevels(count);
    TrackOffset();
    Shift(count);
    samples = samples.subspan(count);
  }
}

template <typename Sample>
void EdgeDetector::RunSurvey(std::span<const Sample> samples) {
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), k_sub_block);
    Filter(samples.first(count));
    TrackLevels(count);
    Shift(count);
    samples = samples.subspan(count);
  }
}

// Fills m_filtered[k_history + i] for each sample i of the block: the triangle-weighted
// mean of the input around it, less the offset, so m_reach / 2 samples late. The tail
// past the block is padded so the loops always run whole sub-blocks, which the compiler
// vectorises without a remainder.
template <typename Sample>
void EdgeDetector::Filter(std::span<const Sample> block) {
  const std::size_t count = block.size();
  float* input = m_input.data() + k_input_history;
  for (std::size_t i = 0; i < count; ++i) input[i] = ToFloat(block[i]);
  if (!m_started) {
    // The recording starts as if its first sample had always been there.
    std::fill(m_input.begin(), m_input.begin() + k_input_history, input[0]);
  }
  std::fill(input + count, input + k_sub_block, input[count - 1]);
  if (m_high_peaks == 0 || m_low_peaks == 0) {
    // Until half-waves either side have been judged, the offset is the middle of the
    // latest sub-block's worth of samples that swings at all: a signal far off-centre
    // may not cross zero.
    const auto [low, high] = std::minmax_element(input, input + count);
    m_swing_low = m_swing_samples == 0 ? *low : std::min(m_swing_low, *low);
    m_swing_high = m_swing_samples == 0 ? *high : std::max(m_swing_high, *high);
    m_swing_samples += count;
    if (m_swing_samples >= k_sub_block) {
      if (m_swing_high - m_swing_low > 2 * k_min_level) {
        m_offset = m_swing_low / 2 + m_swing_high / 2;
      }
      m_swing_samples = 0;
    }
  }

  float* filtered = m_filtered.data() + k_history;
  const float offset = m_offset;
  const float* first = input - m_reach;
  if (m_reach == 0) {
    for (std::size_t i = 0; i < k_sub_block; ++i) filtered[i] = first[i] - offset;
  } else {
    for (std::size_t i = 0; i < k_sub_block; ++i) filtered[i] = -offset;
    for (std::size_t k = 0; k <= m_reach; ++k) {
      const float tap = m_taps[k];
      const float* from = first + k;
      for (std::size_t i = 0; i < k_sub_block; ++i) filtered[i] += tap * from[i];
    }
  }
  if (!m_started) {
    // The stretch before the first crossing is a half-wave too: once it is known high,
    // the first falling crossing counts.
    std::fill(m_filtered.begin(), m_filtered.begin() + k_history, filtered[0]);
    m_negative = std::bit_cast<uint32_t>(filtered[0]) >> 31;
    m_ring[0] = {static_cast<double>(m_position), 0, true, m_negative != 0, 0};
    m_opened = 1;
    m_started = true;
  }

  // The sub-block's peak and mean level, in eight independent lanes so that they
  // vectorise; a single running maximum is a chain of dependent compares.
  constexpr std::size_t k_lanes = 8;
  std::array<float, k_lanes> peak{};
  std::array<float, k_lanes> sum{};
  for (std::size_t i = 0; i < k_sub_block; i += k_lanes) {
    for (std::size_t k = 0; k < k_lanes; ++k) {
      const float level = std::abs(filtered[i + k]);
      peak[k] = level > peak[k] ? level : peak[k];
      sum[k] += level;
    }
  }
  m_block_peak = *std::max_element(peak.begin(), peak.end());
  float total = 0;
  for (float lane : sum) total += lane;
  m_block_mean = total / static_cast<float>(k_sub_block);
}

// Lists each sign change among the block's samples, with the peak of the half-wave it
// ends, without a branch: every sample writes a candidate and only a change keeps it.
// A sample is compared with the one before it; the block's last sample waits for the
// next block, whose first sample the cubic needs.
std::size_t EdgeDetector::Scan(std::size_t count) {
  const float* filtered = m_filtered.data();
  uint32_t negative = m_negative;
  uint32_t peak = m_peak_bits;
  std::size_t found = 0;
  const std::size_t end = k_history - 1 + count;
  for (std::size_t at = k_history - 1; at < end; ++at) {
    const uint32_t bits = std::bit_cast<uint32_t>(filtered[at]);
    const uint32_t sign = bits >> 31;
    const uint32_t level = bits & 0x7fffffffu;
    const uint32_t change = sign ^ negative;
    negative = sign;
    m_cross_at[found] = static_cast<uint32_t>(at);
    m_cross_peak[found] = peak;
    found += change;
    // The bits of a non-negative float order like the float: an integer maximum.
    peak = std::max(peak & (change - 1), level);
  }
  m_negative = negative;
  m_peak_bits = peak;
  return found;
}

// Each crossing ends the open half-wave and opens the next; a half-wave is judged once
// k_lookahead more have ended. Crossings are timed while their samples are at hand: now,
// for those that may be kept.
template <typename OnEdge>
void EdgeDetector::JudgeCrossings(std::size_t crossings, OnEdge on_edge) {
  for (std::size_t c = 0; c < crossings; ++c) {
    const std::size_t at = m_cross_at[c];
    m_ring[(m_opened - 1) % k_ring].peak = std::bit_cast<float>(m_cross_peak[c]);
    m_ring[m_opened % k_ring] = {0, at, false, m_filtered[at] < 0, 0};
    ++m_opened;
    const uint64_t ended = m_opened - 1;
    while (m_judged + k_lookahead < ended) Judge(m_judged++, ended, on_edge);
  }
  for (uint64_t index = m_judged; index < m_opened; ++index) {
    HalfWave& wave = m_ring[index % k_ring];
    if (!wave.timed) {
      wave.time = CrossingTime(wave.at, wave.negative);
      wave.timed = true;
    }
  }
}

// Judges the half-wave `index`, with those after it up to `ended` for a look ahead.
template <typename OnEdge>
void EdgeDetector::Judge(uint64_t index, uint64_t ended, OnEdge on_edge) {
  HalfWave& wave = m_ring[index % k_ring];
  const float peak = wave.peak;
  if (!(peak > m_gate)) return;
  float ahead = 0;
  for (uint64_t next = index + 1; next < ended && next <= index + k_lookahead; ++next) {
    ahead = std::max(ahead, m_ring[next % k_ring].peak);
  }
  const float before = m_envelope * k_envelope_decay;
  m_envelope = std::max(peak, before);
  const int sign = wave.negative ? -1 : 1;
  if (sign == m_sign) return;
  const float around = std::max(peak, std::min(before, ahead));
  if (peak < k_level_share * around) return;
  float& peaks = wave.negative ? m_low_peaks : m_high_peaks;
  peaks = peaks == 0 ? peak : peaks + k_peak_weight * (peak - peaks);
  if (!wave.timed) {
    wave.time = CrossingTime(wave.at, wave.negative);
    wave.timed = true;
  }
  if (m_sign != 0) on_edge(wave.time, peak, !wave.negative);
  m_sign = sign;
}

// The time of the crossing between m_filtered[at - 1] and m_filtered[at], in samples of
// the input: on the recording itself where the smoothed copy is smoothed.
double EdgeDetector::CrossingTime(std::size_t at, bool falling) const {
  const float y0 = m_filtered[at - 2];
  const float y1 = m_filtered[at - 1];
  const float y2 = m_filtered[at];
  const float y3 = m_filtered[at + 1];
  float u = y1 / (y1 - y2);
  if (m_cubic) {
    // The cubic through the four samples, at -1, 0, 1 and 2; Newton's method from the
    // straight line's crossing.
    const float c1 = y2 - y0 / 3 - y1 / 2 - y3 / 6;
    const float c2 = (y0 + y2) / 2 - y1;
    const float c3 = (y3 - y0) / 6 + (y1 - y2) / 2;
    for (int step = 0; step < 3; ++step) {
      const float value = y1 + u * (c1 + u * (c2 + u * c3));
      const float slope = c1 + u * (2 * c2 + u * 3 * c3);
      if (slope == 0) break;
      u = std::clamp(u - value / slope, 0.0f, 1.0f);
    }
  }
  // Where the smoothed crossing falls in m_input, whose index k_input_history is the
  // sub-block's first sample.
  const std::size_t delay = m_reach / 2;
  const std::size_t before = k_input_history + at - k_history - 1 - delay;
  const double smoothed = static_cast<double>(before) + static_cast<double>(u);
  double time = smoothed;
  if (m_reach > 0) {
    // The raw crossing of the same direction nearest to it, within the filter's reach.
    const float offset = m_offset;
    double nearest = static_cast<double>(delay + 2);
    for (std::size_t i = before - delay - 1; i <= before + delay + 1; ++i) {
      const float a = m_input[i] - offset;
      const float b = m_input[i + 1] - offset;
      if (falling ? (a >= 0 && b < 0) : (a < 0 && b >= 0)) {
        const double raw = static_cast<double>(i) + static_cast<double>(a / (a - b));
        if (std::abs(raw - smoothed) < nearest) {
          nearest = std::abs(raw - smoothed);
          time = raw;
        }
      }
    }
  }
  return static_cast<double>(m_position) + time - static_cast<double>(k_input_history);
}

void EdgeDetector::TrackLevels(std::size_t count) {
  // A short last block is padded with its last sample; its level is the real samples'.
  const float peak = m_block_peak;
  const float mean = m_block_mean * static_cast<float>(k_sub_block) / static_cast<float>(count);
  if (!std::isfinite(peak) || !std::isfinite(mean)) return;
  m_signal = std::max(peak, m_signal * m_signal_decay);
  if (peak > 0 && peak > k_noise_crest * mean) {
    m_floor = m_floor == 0 ? peak : std::min(peak, m_floor * m_floor_rise);
  }
  const bool hiss_known = m_floor > 0 && m_signal > k_signal_over_floor * m_floor;
  m_gate = std::max(hiss_known ? k_gate_over_floor * m_floor : 0.0f, k_min_level);
}

void EdgeDetector::TrackOffset() {
  if (m_high_peaks == 0 || m_low_peaks == 0) return;
  const float shift = m_offset_weight * (m_high_peaks - m_low_peaks) / 2;
  if (!std::isfinite(shift)) return;
  m_offset += shift;
  m_high_peaks -= shift;
  m_low_peaks += shift;
}

void EdgeDetector::Shift(std::size_t count) {
  std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(count), k_input_history,
              m_input.begin());
  std::copy_n(m_filtered.begin() + static_cast<std::ptrdiff_t>(count), k_history,
              m_filtered.begin());
  m_position += static_cast<int64_t>(count);
}

}  // namespace nastro
