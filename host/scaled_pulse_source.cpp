#include "scaled_pulse_source.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nastro {

ScaledPulseSource::ScaledPulseSource(PulseSource& inner, double factor)
    : m_inner(inner), m_factor(factor) {
  if (!(factor > 0) || !std::isfinite(factor))
    throw std::invalid_argument("speed factor must be positive");
}

std::size_t ScaledPulseSource::Read(std::span<int32_t> out) {
  const std::size_t count = m_inner.Read(out);
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  constexpr auto k_min = static_cast<double>(std::numeric_limits<int32_t>::min());
  for (std::size_t i = 0; i < count; ++i) {
    const double scaled = std::round(static_cast<double>(out[i]) * m_factor);
    out[i] = scaled >= k_max   ? std::numeric_limits<int32_t>::max()
             : scaled <= k_min ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(scaled);
  }
  return count;
}

std::size_t ObservedPulseSource::Read(std::span<int32_t> out) {
  if (m_ended) return 0;
  const std::size_t count = m_inner.Read(out);
  for (std::size_t i = 0; i < count; ++i) m_units += static_cast<double>(out[i]);
  if (!m_observer(m_units)) m_ended = true;
  return m_ended ? 0 : count;
}

}  // namespace nastro
