/*
 * Sums pulse lengths in blocks of 16 plus a scalar tail, and serves an in-memory pulse vector in
 * chunks.
 */
#include "pulse_source.h"

#include <algorithm>

namespace nastro {

int64_t SumUnits(std::span<const int32_t> pulses) noexcept {
  constexpr std::size_t k_block = 16;
  int64_t sum = 0;
  std::size_t i = 0;
  for (; i + k_block <= pulses.size(); i += k_block) {
    int64_t block = 0;
    for (std::size_t j = 0; j < k_block; ++j) block += pulses[i + j];
    sum += block;
  }
  for (; i < pulses.size(); ++i) sum += pulses[i];
  return sum;
}

std::size_t MemoryPulseSource::Read(std::span<int32_t> out) {
  // Once m_next reaches the end this is 0, which callers take as the end of the tape.
  const std::size_t count = std::min(out.size(), m_pulses.size() - m_next);
  std::copy_n(m_pulses.begin() + static_cast<std::ptrdiff_t>(m_next), count, out.begin());
  m_next += count;
  return count;
}

}  // namespace nastro
