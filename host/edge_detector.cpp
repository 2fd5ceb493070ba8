#include "edge_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace nastro {

namespace {
// The offset follows slow drift, with a time constant of about half a second.
constexpr double k_offset_seconds = 0.5;
// The peak level relaxes over about a second, so a short dropout keeps the level of the
// signal around it.
constexpr double k_peak_seconds = 1.0;
// Crossings count once the signal swings this share of its peak either side of zero,
// which is well clear of tape hiss.
constexpr float k_level_share = 0.25f;
// Below this (about -60 dBFS) the signal is taken as silence.
constexpr float k_min_level = 1e-3f;

struct Swing {
  float low;
  float high;
};

// The lowest and the highest sample of a block (a NaN is passed over). The block is
// walked in k_lanes independent running pairs, which GCC turns into vector min/max even
// at -O2; a single running pair is a chain of dependent compares, and cost about as much
// as the whole crossing search.
Swing SwingOf(std::span<const float> block) {
  constexpr std::size_t k_lanes = 8;
  std::array<float, k_lanes> low;
  std::array<float, k_lanes> high;
  low.fill(block[0]);
  high.fill(block[0]);
  std::size_t i = 0;
  for (; i + k_lanes <= block.size(); i += k_lanes) {
    for (std::size_t k = 0; k < k_lanes; ++k) {
      const float sample = block[i + k];
      low[k] = sample < low[k] ? sample : low[k];
      high[k] = sample > high[k] ? sample : high[k];
    }
  }
  for (; i < block.size(); ++i) {
    low[0] = std::min(low[0], block[i]);
    high[0] = std::max(high[0], block[i]);
  }
  return {*std::min_element(low.begin(), low.end()), *std::max_element(high.begin(), high.end())};
}

int32_t Saturate(double units) {
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  return units >= k_max ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(units);
}
}  // namespace

EdgeDetector::EdgeDetector(double sample_rate, bool invert, double units_per_second)
    : m_units_per_sample(units_per_second / sample_rate),
      m_sign(invert ? -1.0f : 1.0f),
      m_offset_weight(static_cast<float>(
          1.0 - std::exp(-static_cast<double>(k_sub_block) / (k_offset_seconds * sample_rate)))),
      m_peak_decay(static_cast<float>(
          std::exp(-static_cast<double>(k_sub_block) / (k_peak_seconds * sample_rate)))) {}

void EdgeDetector::Process(std::span<const float> samples, std::vector<int32_t>& pulses,
                           std::vector<double>* pulse_ends) {
  Run(samples, [this, &pulses, pulse_ends](double crossing) {
    if (m_have_edge) {
      pulses.push_back(Saturate(std::round((crossing - m_last_edge) * m_units_per_sample)));
      if (pulse_ends != nullptr) pulse_ends->push_back(crossing);
    }
    m_last_edge = crossing;
    m_have_edge = true;
  });
}

void EdgeDetector::ProcessEdges(std::span<const float> samples, std::vector<double>& edges) {
  Run(samples, [&edges](double crossing) { edges.push_back(crossing); });
}

template <typename OnEdge>
void EdgeDetector::Run(std::span<const float> samples, OnEdge on_edge) {
  while (!samples.empty()) {
    const std::span<const float> block = samples.first(std::min(samples.size(), k_sub_block));
    Adapt(block);
    Scan(block, on_edge);
    samples = samples.subspan(block.size());
  }
}

void EdgeDetector::Adapt(std::span<const float> block) {
  const auto [low, high] = SwingOf(block);
  // Infinities and NaNs in a float recording must not poison the running estimates.
  if (!std::isfinite(low) || !std::isfinite(high)) return;
  // The middle of the swing, unlike the mean, does not move with the duty cycle; and only
  // a sub-block that swings across the hysteresis band moves the offset, so that the flat
  // stretches of a pause or silence leave it alone.
  const float middle = low / 2 + high / 2;
  if (!m_started) {
    m_offset = middle;
    m_started = true;
  } else if (high - low > 2 * m_level) {
    m_offset += m_offset_weight * (middle - m_offset);
  }
  const float peak = std::max(high - m_offset, m_offset - low);
  m_peak = std::max(peak, m_peak * m_peak_decay);
  m_level = std::max(k_level_share * m_peak, k_min_level);
}

template <typename OnEdge>
void EdgeDetector::Scan(std::span<const float> block, OnEdge on_edge) {
  const float sign = m_sign;
  const float offset = m_offset * sign;
  const float level = m_level;
  bool armed = m_armed;
  float previous = m_previous;
  const std::size_t count = block.size();
  for (std::size_t i = 0; i < count; ++i) {
    const float sample = sign * block[i] - offset;
    if (armed) {
      if (sample < 0) {
        if (previous >= 0) {
          // i - 1 may be the last sample of the previous block: m_position counts from there.
          m_crossing = static_cast<double>(m_position + static_cast<int64_t>(i) - 1) +
                       static_cast<double>(previous / (previous - sample));
        }
        if (sample < -level) {
          armed = false;
          on_edge(m_crossing);
        }
      }
    } else if (sample > level) {
      armed = true;
    }
    previous = sample;
  }
  m_armed = armed;
  m_previous = previous;
  m_position += static_cast<int64_t>(count);
}

}  // namespace nastro
