#include "scaled_pulse_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace nastro {

ScaledPulseSource::ScaledPulseSource(PulseSource& inner, double factor)
    : ScaledPulseSource(inner, SpeedMap{{0, factor}}) {}

ScaledPulseSource::ScaledPulseSource(PulseSource& inner, SpeedMap map)
    : m_inner(inner), m_map(std::move(map)) {
  if (m_map.empty() || m_map.front().first_pulse != 0) {
    throw std::invalid_argument("a speed map starts at the first pulse");
  }
  for (std::size_t i = 0; i < m_map.size(); ++i) {
    const double factor = m_map[i].factor;
    if (!(factor > 0) || !std::isfinite(factor)) {
      throw std::invalid_argument("speed factor must be positive");
    }
    if (i > 0 && m_map[i].first_pulse <= m_map[i - 1].first_pulse) {
      throw std::invalid_argument("a speed map's stretches must ascend");
    }
  }
}

namespace {

// std::round(value) saturated to the int32 range, without a library call per pulse: for a
// value in range the whole part is exact, and so is the fraction beside it.
int32_t RoundToPulse(double value) {
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  constexpr auto k_min = static_cast<double>(std::numeric_limits<int32_t>::min());
  if (value >= k_max) return std::numeric_limits<int32_t>::max();
  if (value <= k_min) return std::numeric_limits<int32_t>::min();
  const auto whole = static_cast<int64_t>(value);  // towards zero
  const double fraction = value - static_cast<double>(whole);
  // Halves round away from zero. Added rather than branched on: the fractions are noise.
  const int64_t up = fraction >= 0.5 ? 1 : 0;
  const int64_t down = fraction <= -0.5 ? 1 : 0;
  return static_cast<int32_t>(whole + up - down);
}

}  // namespace

std::size_t ScaledPulseSource::Read(std::span<int32_t> out) {
  const std::size_t count = m_inner.Read(out);
  for (std::size_t i = 0; i < count;) {
    // The pulses up to the next change of speed, all at one factor.
    const bool last = m_stretch + 1 == m_map.size();
    const uint64_t room = last ? count - i : m_map[m_stretch + 1].first_pulse - m_pulses;
    const auto run = static_cast<std::size_t>(std::min<uint64_t>(room, count - i));
    const double factor = m_map[m_stretch].factor;
    for (std::size_t end = i + run; i < end; ++i) {
      out[i] = RoundToPulse(static_cast<double>(out[i]) * factor);
    }
    m_pulses += run;
    if (!last && m_pulses == m_map[m_stretch + 1].first_pulse) ++m_stretch;
  }
  return count;
}

std::size_t ObservedPulseSource::Read(std::span<int32_t> out) {
  if (m_ended) return 0;
  const std::size_t count = m_inner.Read(out);
  m_units += SumUnits(out.first(count));
  if (!m_observer(static_cast<double>(m_units))) m_ended = true;
  return m_ended ? 0 : count;
}

}  // namespace nastro
