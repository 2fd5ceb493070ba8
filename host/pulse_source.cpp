#include "pulse_source.h"

#include <algorithm>

namespace nastro {

std::size_t MemoryPulseSource::Read(std::span<int32_t> out) {
  const std::size_t count = std::min(out.size(), m_pulses.size() - m_next);
  std::copy_n(m_pulses.begin() + static_cast<std::ptrdiff_t>(m_next), count, out.begin());
  m_next += count;
  return count;
}

}  // namespace nastro
