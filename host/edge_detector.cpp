#include "edge_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nastro {

namespace {
// The smoothing is a box of round(rate / this) samples run twice, a triangle: three at
// 44.1 and 48 kHz (taps 1 2 3 2 1), which passes the fastest tape cycles (4.6 kHz) almost
// whole and halves the hiss; one, no smoothing, at 11025 Hz and below, where every
// sample counts.
constexpr double k_filter_rate_per_tap = 14700;
// Below this rate the crossing is placed by a cubic through four samples, not a line
// through two: a cycle of four or five samples is far from straight near its crossing.
constexpr double k_cubic_below_rate = 30000;
// A half-wave turns the signal over once it reaches this share of the envelope.
constexpr float k_level_share = 0.125f;
// A half-wave as wide as a tape's needs only this share: behind a dull head with its
// phase shift (a causal second-order low-pass near 1 kHz), the short cycle after a long
// one comes back at a tenth of the long one's height or less. A codec's ringing is
// narrower than that and still needs the full share.
constexpr float k_wide_share = 0.08f;
// A half-wave narrower than any tape's must reach this share instead: a lossy codec's
// ringing dips across zero for a sample or two before a real edge or inside a cycle,
// deep enough to pass for a dull recording's weak short half-wave, which is far wider.
// The fastest formats' half-waves last 110 us, 73 us on a tape played 1.5 times fast.
// Only where the copy is smoothed: at low rates a sample is wider than this.
constexpr float k_narrow_share = 0.25f;
constexpr double k_narrow_seconds = 60e-6;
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
// ... and crosses zero at least this often: hiss does, several thousand times a second.
constexpr double k_noise_crossings_per_second = 1000;
// Hiss is gated once the signal stands this far above it, at this many times its
// sub-block peak, which in a signal that loud leaves every real half-wave clear.
constexpr float k_signal_over_floor = 6;
constexpr float k_gate_over_floor = 2;
// A dropout on a hissy tape can take the cycles below that gate while they still stand
// well clear of the hiss. Hiss seldom makes three half-waves in a row as wide as a tape's
// (100 us and more: any format's, played at its own speed) that each rise above the hiss's
// own peak, so such a run is judged against the floor, half the gate, instead.
constexpr float k_wide_gate_share = 0.5f;
constexpr double k_wide_seconds = 100e-6;
// Half-waves below this (about -70 dBFS) are taken as silence, whatever else is known.
constexpr float k_min_level = 3e-4f;
constexpr float k_int16_scale = 1.0f / 32768;

// A pulse length, never negative, rounded to whole units with halves up and saturated,
// without a call into libm for each pulse. A length a hair under a half that rounds up
// makes no difference to any pulse.
int32_t Units(double units) {
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (units >= k_max) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(units + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

float Decay(double per_second, double sample_rate) {
  return static_cast<float>(
      std::exp(-static_cast<double>(EdgeDetector::k_sub_block) / (per_second * sample_rate)));
}

// Infinities, NaNs and absurd values in a float recording would make crossing times
// meaningless; they count as silence.
float ToFloat(float sample) {
  return std::abs(sample) <= 1e6f ? sample : 0.0f;
}
float ToFloat(int16_t sample) {
  return static_cast<float>(sample) * k_int16_scale;
}

// Maximum and minimum by value, which compile to single instructions; std::max and
// std::min pick between references, and the compiler may branch on the comparison.
float Max(float a, float b) {
  return a > b ? a : b;
}
float Min(float a, float b) {
  return a < b ? a : b;
}

// Four floats at a time, through the compiler's vector extension: SSE on x86-64, NEON on
// ARM, plain code elsewhere.
using Floats = float __attribute__((vector_size(16)));
using Bits = uint32_t __attribute__((vector_size(16)));
constexpr std::size_t k_width = 4;

Floats LoadFloats(const float* from) {
  Floats value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

void StoreFloats(float* to, Floats value) {
  std::memcpy(to, &value, sizeof value);
}

Floats Magnitude(Floats value) {
  Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= 0x7fffffffu;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The peak and the summed level of a smoothed block.
struct BlockLevels {
  float peak = 0;
  float sum = 0;
};

// The taps as vectors, loaded once per block, so that the loop keeps them in registers.
struct Taps {
  Floats outer;
  Floats inner;
  Floats middle;
};

// Four smoothed samples: the symmetric triangle of taps over the input from `at` on,
// plus the bias (minus the offset). Reach is a constant for the common rates, so that the
// taps unroll; 0 stands for any reach, given at run time.
template <std::size_t Reach>
Floats SmoothAt(const float* at, const Taps& taps, const float* all, std::size_t reach,
                Floats bias) {
  if constexpr (Reach == 2) {
    return bias + taps.middle * LoadFloats(at + 1) +
           taps.outer * (LoadFloats(at) + LoadFloats(at + 2));
  } else if constexpr (Reach == 4) {
    return bias + taps.middle * LoadFloats(at + 2) +
           taps.inner * (LoadFloats(at + 1) + LoadFloats(at + 3)) +
           taps.outer * (LoadFloats(at) + LoadFloats(at + 4));
  } else {
    Floats value = bias + all[reach / 2] * LoadFloats(at + reach / 2);
    for (std::size_t k = 0; k < reach / 2; ++k) {
      value += all[k] * (LoadFloats(at + k) + LoadFloats(at + reach - k));
    }
    return value;
  }
}

// Levels: also the block's peak and mean level, which every other block measures.
template <std::size_t Reach, bool Levels>
BlockLevels Smooth(const float* first, const float* all, std::size_t reach, float offset,
                   float* out) {
  const Floats bias = Floats{} - offset;
  const Taps taps{Floats{} + all[0], Floats{} + all[1], Floats{} + all[Reach / 2]};
  Floats peak{};
  Floats sum{};
  for (std::size_t i = 0; i < EdgeDetector::k_sub_block; i += k_width) {
    const Floats value = SmoothAt<Reach>(first + i, taps, all, reach, bias);
    StoreFloats(out + i, value);
    if constexpr (Levels) {
      const Floats level = Magnitude(value);
      peak = level > peak ? level : peak;
      sum += level;
    }
  }
  BlockLevels levels;
  for (std::size_t k = 0; k < k_width; ++k) {
    levels.peak = std::max(levels.peak, peak[k]);
    levels.sum += sum[k];
  }
  return levels;
}

template <bool Levels>
BlockLevels SmoothAny(const float* first, const float* taps, std::size_t reach, float offset,
                      float* out) {
  switch (reach) {
    case 0:
      return Smooth<0, Levels>(first, taps, 0, offset, out);
    case 2:
      return Smooth<2, Levels>(first, taps, 2, offset, out);
    case 4:
      return Smooth<4, Levels>(first, taps, 4, offset, out);
    default:
      return Smooth<0, Levels>(first, taps, reach, offset, out);
  }
}

// The lowest and highest of a sub-block's samples.
std::pair<float, float> Swing(const float* samples) {
  Floats low = LoadFloats(samples);
  Floats high = low;
  for (std::size_t i = 0; i < EdgeDetector::k_sub_block; i += k_width) {
    const Floats value = LoadFloats(samples + i);
    low = value < low ? value : low;
    high = value > high ? value : high;
  }
  std::pair<float, float> swing{static_cast<float>(low[0]), static_cast<float>(high[0])};
  for (std::size_t k = 1; k < k_width; ++k) {
    swing.first = std::min(swing.first, low[k]);
    swing.second = std::max(swing.second, high[k]);
  }
  return swing;
}

// Bit i set where from[i] has its sign bit set, for 32 floats.
uint32_t SignBits(const float* from) {
#if defined(__SSE2__)
  uint32_t bits = 0;
  for (int i = 0; i < 32; i += 4) {
    bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_loadu_ps(from + i))) << i;
  }
  return bits;
#else
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 32; ++i) bits |= (std::bit_cast<uint32_t>(from[i]) >> 31) << i;
  return bits;
#endif
}
}  // namespace

EdgeDetector::EdgeDetector(double sample_rate, bool invert, double units_per_second)
    : m_units_per_sample(units_per_second / sample_rate),
      m_noise_crossings(k_noise_crossings_per_second * static_cast<double>(k_sub_block) /
                        sample_rate),
      m_reach(2 * (std::clamp(
                       static_cast<std::size_t>(std::lround(sample_rate / k_filter_rate_per_tap)),
                       std::size_t{1}, k_max_reach / 2 + 1) -
                   1)),
      m_offset_weight(1.0f - Decay(k_offset_seconds, sample_rate)),
      m_signal_decay(Decay(k_signal_halving_seconds / std::log(2.0), sample_rate)),
      m_floor_rise(1.0f / Decay(k_floor_doubling_seconds / std::log(2.0), sample_rate)),
      m_invert(invert),
      m_cubic(sample_rate < k_cubic_below_rate) {
  // A triangle: the box of m_reach / 2 + 1 samples applied twice, normalised.
  const std::size_t half = m_reach / 2;
  float sum = 0;
  for (std::size_t k = 0; k <= m_reach; ++k) {
    const auto distance = static_cast<float>(k > half ? k - half : half - k);
    m_taps[k] = static_cast<float>(half + 1) - distance;
    sum += m_taps[k];
  }
  for (float& tap : m_taps) tap /= sum;
  if (m_reach > 0) m_narrow = static_cast<uint32_t>(std::lround(sample_rate * k_narrow_seconds));
  if (m_reach > 0) m_wide = static_cast<uint32_t>(std::lround(sample_rate * k_wide_seconds));
}

template <typename Sample>
void EdgeDetector::RunPulses(std::span<const Sample> samples, std::vector<int32_t>& pulses,
                             std::vector<double>* pulse_ends) {
  Run(samples, [this, &pulses, pulse_ends](std::span<const Edge> edges) {
    AddPulses(edges, pulses, pulse_ends);
  });
}

void EdgeDetector::AddPulses(std::span<const Edge> edges, std::vector<int32_t>& pulses,
                             std::vector<double>* pulse_ends) {
  for (const Edge& edge : edges) {
    // A guessed crossing in the middle of a pulse may have made or split it; one at
    // either end moved the pulse's own length.
    m_pulse_guessed = m_pulse_guessed || edge.guessed;
    if (edge.rising != m_invert) continue;
    if (m_have_edge) {
      if (m_pulse_guessed) m_guessed.push_back(m_pulses_emitted);
      pulses.push_back(Units((edge.time - m_last_edge) * m_units_per_sample));
      ++m_pulses_emitted;
      if (pulse_ends != nullptr) pulse_ends->push_back(edge.time);
    }
    m_pulse_guessed = edge.guessed;
    m_last_edge = edge.time;
    m_have_edge = true;
  }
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
  if (m_waiting == 0) return;
  m_waves.peak[m_waiting - 1] = m_open_peak;
  m_waves.length[m_waiting - 1] = m_open_length;
  m_found_edges = 0;
  for (std::size_t index = 0; index < m_waiting; ++index) {
    float ahead = 0;
    for (std::size_t next = index + 1; next < m_waiting && next <= index + k_lookahead; ++next) {
      ahead = std::max(ahead, m_waves.peak[next]);
    }
    if (Judge(index, ahead, false, m_judgement, m_edges[m_found_edges])) ++m_found_edges;
  }
  m_waiting = 0;
  AddPulses(std::span(m_edges).first(m_found_edges), pulses, pulse_ends);
}

void EdgeDetector::ProcessEdges(std::span<const float> samples, std::vector<Edge>& edges) {
  Run(samples, [&edges](std::span<const Edge> found) {
    edges.insert(edges.end(), found.begin(), found.end());
  });
}

void EdgeDetector::ProcessEdges(std::span<const int16_t> samples, std::vector<Edge>& edges) {
  Run(samples, [&edges](std::span<const Edge> found) {
    edges.insert(edges.end(), found.begin(), found.end());
  });
}

void EdgeDetector::Survey(std::span<const float> samples) {
  RunSurvey(samples);
}
void EdgeDetector::Survey(std::span<const int16_t> samples) {
  RunSurvey(samples);
}

void EdgeDetector::AdoptLevels(const EdgeDetector& surveyor) {
  m_signal = surveyor.m_signal;
  m_floor = surveyor.m_floor;
  m_gate = surveyor.m_gate;
  m_wide_gate = surveyor.m_wide_gate;
}

template <typename Sample, typename UseEdges>
void EdgeDetector::Run(std::span<const Sample> samples, UseEdges use_edges) {
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), k_sub_block);
    // Levels change slowly: every other block measures them.
    m_measure = !m_measure;
    Filter(samples.first(count), m_measure);
    const std::size_t crossings = Scan(count);
    JudgeCrossings(crossings, count);
    use_edges(std::span<const Edge>(m_edges).first(m_found_edges));
    TrackLevels(crossings);
    TrackOffset();
    Shift(count);
    samples = samples.subspan(count);
  }
}

// The survey measures one sub-block in k_survey_stride, which is plenty for levels that
// change over seconds; the others only leave the filter its history.
template <typename Sample>
void EdgeDetector::RunSurvey(std::span<const Sample> samples) {
  constexpr std::size_t k_survey_stride = 4;
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), k_sub_block);
    const auto block = samples.first(count);
    if (!m_started || count < k_input_history || m_surveyed % k_survey_stride == 0) {
      Filter(block, true);
      TrackLevels(Scan(count));
      Shift(count);
    } else {
      for (std::size_t i = 0; i < k_input_history; ++i) {
        m_input[i] = ToFloat(block[count - k_input_history + i]);
      }
      m_position += static_cast<int64_t>(count);
    }
    ++m_surveyed;
    samples = samples.subspan(count);
  }
}

// Fills m_filtered[k_history + i] for each sample i of the block: the triangle-weighted
// mean of the input around it, less the offset, so m_reach / 2 samples late. The tail
// past the block is padded so the loops always run whole sub-blocks, which the compiler
// vectorises without a remainder.
template <typename Sample>
void EdgeDetector::Filter(std::span<const Sample> block, bool measure) {
  const std::size_t count = block.size();
  float* __restrict input = m_input.data() + k_input_history;
  const Sample* __restrict samples = block.data();
  if (count == k_sub_block) {
    for (std::size_t i = 0; i < k_sub_block; ++i) input[i] = ToFloat(samples[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) input[i] = ToFloat(samples[i]);
  }
  if (!m_started) {
    // The recording starts as if its first sample had always been there.
    std::fill(m_input.begin(), m_input.begin() + k_input_history, input[0]);
  }
  std::fill(input + count, input + k_sub_block, input[count - 1]);

  float* filtered = m_filtered.data() + k_history;
  const float* first = input - m_reach;
  if (!m_judgement.known) {
    // Until a half-wave has been kept, the offset is the middle of the latest sub-block's
    // worth of samples that swings at all: a signal far off-centre may not cross zero.
    const auto [low, high] = Swing(input);
    m_swing_low = m_swing_samples == 0 ? low : std::min(m_swing_low, low);
    m_swing_high = m_swing_samples == 0 ? high : std::max(m_swing_high, high);
    m_swing_samples += count;
    if (m_swing_samples >= k_sub_block) {
      if (m_swing_high - m_swing_low > 2 * k_min_level) {
        m_offset = m_swing_low / 2 + m_swing_high / 2;
      }
      m_swing_samples = 0;
    }
  }
  // A block too short to stand for one is not measured at all.
  m_measured = measure && count == k_sub_block;
  if (m_measured) {
    const BlockLevels levels = SmoothAny<true>(first, m_taps.data(), m_reach, m_offset, filtered);
    m_block_peak = levels.peak;
    m_block_mean = levels.sum / static_cast<float>(k_sub_block);
  } else {
    SmoothAny<false>(first, m_taps.data(), m_reach, m_offset, filtered);
  }
  if (!m_started) {
    // The stretch before the first crossing is a half-wave too: once it is known high,
    // the first falling crossing counts.
    std::fill(m_filtered.begin(), m_filtered.begin() + k_history, filtered[0]);
    m_negative = std::bit_cast<uint32_t>(filtered[0]) >> 31;
    m_waves.time[0] = static_cast<double>(m_position);
    m_waves.timed[0] = true;
    m_waves.negative[0] = m_negative != 0;
    m_waiting = 1;
    m_open_start = k_history - 1;
    m_started = true;
  }
}

// Lists each sign change among the block's samples, 32 samples at a time from their sign
// bits, with few branches. A sample is compared with the one before it; the block's last
// sample waits for the next block, whose first sample the cubic needs.
std::size_t EdgeDetector::Scan(std::size_t count) {
  uint32_t previous = m_negative;
  std::size_t found = 0;
  const std::size_t begin = k_history - 1;
  const std::size_t end = begin + count;
  for (std::size_t at = begin; at < end; at += 32) {
    const auto valid = static_cast<uint32_t>(std::min<std::size_t>(32, end - at));
    const uint32_t keep = valid == 32 ? ~0u : (1u << valid) - 1;
    const uint32_t signs = SignBits(m_filtered.data() + at) & keep;
    uint32_t changes = (signs ^ (signs << 1 | previous)) & keep;
    previous = (signs >> (valid - 1)) & 1;
    // The common tape cycles are eight samples or more at 44.1 kHz, so 32 samples hold at
    // most four crossings: four unconditional steps take them, and only faster cycles
    // and hiss need the loop.
    const auto position = static_cast<uint32_t>(at);
    for (int step = 0; step < 4; ++step) {
      const uint64_t marked = uint64_t{changes} | uint64_t{1} << 32;
      m_cross_at[found] = position + static_cast<uint32_t>(std::countr_zero(marked));
      found += changes != 0 ? 1 : 0;
      changes &= changes - 1;
    }
    while (changes != 0) {
      m_cross_at[found++] = position + static_cast<uint32_t>(std::countr_zero(changes));
      changes &= changes - 1;
    }
  }
  m_negative = previous;
  return found;
}

// The peak of the half-wave over the samples from..to - 1, from three of them: a quarter,
// half and three quarters of the way. A tape's half-wave peaks near its middle and a
// glitch is one or two samples; counting every sample would cost as much as the rest.
inline float EdgeDetector::SampledPeak(std::size_t from, std::size_t to) const {
  if (to <= from) return 0;
  const std::size_t length = to - from;
  const float* at = m_filtered.data() + from;
  return Max(Max(std::abs(at[length / 4]), std::abs(at[length / 2])), std::abs(at[3 * length / 4]));
}

// Each crossing ends the open half-wave and opens the next; a half-wave is judged once
// k_lookahead more have ended. Crossings are timed while their samples are at hand: now,
// for those that may be kept.
void EdgeDetector::JudgeCrossings(std::size_t crossings, std::size_t count) {
  // The half-waves waiting from earlier blocks come first, the last of them still open;
  // each crossing ends the one before it and opens one.
  const std::size_t first = m_waiting;
  const std::size_t total = first + crossings;
  if (crossings > 0) {
    std::size_t start = m_open_start;
    float carried = m_open_peak;
    uint32_t carried_length = m_open_length;
    for (std::size_t c = 0; c < crossings; ++c) {
      const std::size_t at = m_cross_at[c];
      const std::size_t slot = first + c;
      m_waves.peak[slot - 1] = Max(carried, SampledPeak(start, at));
      m_waves.length[slot - 1] = carried_length + static_cast<uint32_t>(at - start);
      carried_length = 0;
      m_waves.at[slot] = static_cast<uint32_t>(at);
      m_waves.negative[slot] = m_filtered[at] < 0;
      m_waves.timed[slot] = false;
      start = at;
      carried = 0;
    }
    m_open_start = start;
    m_open_peak = 0;
    m_open_length = 0;
  }
  // A half-wave is judged once k_lookahead more have ended.
  Judgement judgement = m_judgement;
  std::size_t found = 0;
  std::size_t judged = 0;
  for (; judged + k_lookahead + 1 < total; ++judged) {
    const float ahead =
        Max(Max(m_waves.peak[judged + 1], m_waves.peak[judged + 2]), m_waves.peak[judged + 3]);
    const auto tape_like = [this](std::size_t slot) {
      return m_waves.length[slot] >= m_wide && m_waves.peak[slot] > m_wide_gate;
    };
    const bool in_rhythm = tape_like(judged) && tape_like(judged + 1) && tape_like(judged + 2);
    if (Judge(judged, ahead, in_rhythm, judgement, m_edges[found])) ++found;
  }
  m_judgement = judgement;
  m_found_edges = found;
  // The rest wait for the next block, timed while their samples are at hand. The open
  // one goes on into the next block, whose first sample follows this block's last one
  // scanned.
  const std::size_t end = k_history - 1 + count;
  m_open_peak = Max(m_open_peak, SampledPeak(m_open_start, end));
  m_open_length += static_cast<uint32_t>(end - m_open_start);
  m_open_start = k_history - 1;
  m_waiting = total - judged;
  for (std::size_t index = 0; index < m_waiting; ++index) {
    const std::size_t from = judged + index;
    if (!m_waves.timed[from]) m_waves.time[from] = TimeCrossing(from, m_waves.rough[from]);
    m_waves.rough[index] = m_waves.rough[from];
    m_waves.time[index] = m_waves.time[from];
    m_waves.timed[index] = true;
    m_waves.negative[index] = m_waves.negative[from];
    m_waves.peak[index] = m_waves.peak[from];
    m_waves.length[index] = m_waves.length[from];
  }
}

// Judges the half-wave in `slot`, given the highest peak of the few after it and whether
// it begins a run of tape-like half-waves; true when it turned the signal over, with the
// edge written to `edge`.
inline bool EdgeDetector::Judge(std::size_t slot, float ahead, bool in_rhythm, Judgement& judgement,
                                Edge& edge) {
  const float peak = m_waves.peak[slot];
  const float gate = in_rhythm ? m_wide_gate : m_gate;
  if (!(peak > gate)) return false;
  const float before = judgement.envelope * k_envelope_decay;
  judgement.envelope = Max(peak, before);
  const bool negative = m_waves.negative[slot];
  if (negative == judgement.negative && judgement.known) return false;
  const float around = Max(peak, Min(before, ahead));
  const uint32_t length = m_waves.length[slot];
  const float share =
      length < m_narrow ? k_narrow_share : (length >= m_wide ? k_wide_share : k_level_share);
  if (peak < share * around) return false;
  bool rough = m_waves.rough[slot];
  const double time = m_waves.timed[slot] ? m_waves.time[slot] : TimeCrossing(slot, rough);
  const bool known = judgement.known;
  if (!known) {
    judgement.high_peaks = peak;
    judgement.low_peaks = peak;
  }
  // The running means of the peaks either side, by selection rather than by a branch or
  // a reference, which would keep them out of registers.
  const float side = negative ? judgement.low_peaks : judgement.high_peaks;
  const float updated = side + k_peak_weight * (peak - side);
  judgement.low_peaks = negative ? updated : judgement.low_peaks;
  judgement.high_peaks = negative ? judgement.high_peaks : updated;
  judgement.negative = negative;
  judgement.known = true;
  if (!known) return false;
  // Below the hiss's own peak, and placed where the recording crosses back and forth:
  // the hiss, not the tape, decided where this crossing lies.
  const bool guessed = rough && m_floor > 0 && !(peak > m_floor);
  edge = {time, peak, !negative, guessed};
  return true;
}

// The time of the crossing that starts the half-wave in `slot`: on a clean recording the
// raw crossing between the same two samples as the smoothed one, found here without a
// call; anything else in CrossingTime.
inline double EdgeDetector::TimeCrossing(std::size_t slot, bool& rough) const {
  rough = false;
  const std::size_t at = m_waves.at[slot];
  const bool falling = m_waves.negative[slot];
  if (m_reach > 0) {
    const std::size_t before = k_input_history + at - k_history - 1 - m_reach / 2;
    const float left = m_input[before] - m_offset;
    const float right = m_input[before + 1] - m_offset;
    if (falling ? (left >= 0 && right < 0) : (left < 0 && right >= 0)) {
      return static_cast<double>(m_position + static_cast<int64_t>(before) -
                                 static_cast<int64_t>(k_input_history)) +
             static_cast<double>(left / (left - right));
    }
  }
  return CrossingTime(at, falling, rough);
}

// The time of the crossing between m_filtered[at - 1] and m_filtered[at], in samples of
// the input: on the recording itself where the smoothed copy is smoothed.
double EdgeDetector::CrossingTime(std::size_t at, bool falling, bool& rough) const {
  // Where the smoothed crossing falls in m_input, whose index k_input_history is the
  // sub-block's first sample.
  const std::size_t delay = m_reach / 2;
  const std::size_t before = k_input_history + at - k_history - 1 - delay;
  const auto time = [this](std::size_t index, float fraction) {
    return static_cast<double>(m_position + static_cast<int64_t>(index) -
                               static_cast<int64_t>(k_input_history)) +
           static_cast<double>(fraction);
  };
  const auto crosses = [falling](float a, float b) {
    return falling ? (a >= 0 && b < 0) : (a < 0 && b >= 0);
  };
  const float offset = m_offset;
  if (m_reach > 0) {
    // On a clean recording the raw crossing is between the same two samples.
    const float left = m_input[before] - offset;
    const float right = m_input[before + 1] - offset;
    if (crosses(left, right)) return time(before, left / (left - right));
  }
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
  if (m_reach == 0) return time(before, u);
  // Otherwise the one raw crossing of the same direction within the filter's reach:
  // smoothing moves the crossing of a short half-wave between long ones by a sample or
  // so. Where the raw signal crosses back and forth (hiss, a codec's ringing), or not at
  // all, the smoothed crossing is the better guess.
  std::size_t found = 0;
  std::size_t raw = before;
  float raw_fraction = u;
  for (std::size_t i = before - delay - 1; i <= before + delay + 1; ++i) {
    const float left = m_input[i] - offset;
    const float right = m_input[i + 1] - offset;
    if (!crosses(left, right)) continue;
    ++found;
    raw = i;
    raw_fraction = left / (left - right);
  }
  rough = found != 1;
  return found == 1 ? time(raw, raw_fraction) : time(before, u);
}

void EdgeDetector::TrackLevels(std::size_t crossings) {
  if (!m_measured) return;
  const float peak = m_block_peak;
  const float mean = m_block_mean;
  if (!std::isfinite(peak) || !std::isfinite(mean)) return;
  m_signal = std::max(peak, m_signal * m_signal_decay);
  // Hiss crosses zero often; the decay of a pause or a click, as spiky, hardly does.
  const bool noise = peak > 0 && peak > k_noise_crest * mean &&
                     static_cast<double>(crossings) >= m_noise_crossings;
  if (noise) {
    m_floor = m_floor == 0 ? peak : std::min(peak, m_floor * m_floor_rise);
  }
  const bool hiss_known = m_floor > 0 && m_signal > k_signal_over_floor * m_floor;
  m_gate = std::max(hiss_known ? k_gate_over_floor * m_floor : 0.0f, k_min_level);
  m_wide_gate = std::max(k_wide_gate_share * m_gate, k_min_level);
}

void EdgeDetector::TrackOffset() {
  float& high = m_judgement.high_peaks;
  float& low = m_judgement.low_peaks;
  if (!m_judgement.known) return;
  const float shift = m_offset_weight * (high - low) / 2;
  if (!std::isfinite(shift)) return;
  m_offset += shift;
  high -= shift;
  low += shift;
}

void EdgeDetector::Shift(std::size_t count) {
  std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(count), k_input_history,
              m_input.begin());
  std::copy_n(m_filtered.begin() + static_cast<std::ptrdiff_t>(count), k_history,
              m_filtered.begin());
  m_position += static_cast<int64_t>(count);
}

}  // namespace nastro
