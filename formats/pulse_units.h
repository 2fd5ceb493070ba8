// The host's pulse unit and the C64 clocks that TAP files count in.
#pragma once

#include <cstdint>
#include <limits>

namespace nastro {

// One host unit is one sample period at 44,100 Hz. Plug-in thresholds are in this unit.
inline constexpr double k_host_units_per_second = 44100.0;

inline constexpr uint32_t k_clock_pal = 985248;
inline constexpr uint32_t k_clock_ntsc = 1022730;
inline constexpr uint32_t k_clock_pal_n = 1023440;

// Converts a length in CPU cycles at clock_hz to host units, rounded to nearest (halves
// up) and saturated to the int32 range. Exact, in integers: no floating point per pulse.
inline int32_t CyclesToHostUnits(uint64_t cycles, uint32_t clock_hz) {
  constexpr uint64_t k_units_per_second = 44100;
  // Past 2^40 cycles (a day and more at any clock) every result saturates; below it the
  // products fit 64 bits.
  constexpr uint64_t k_saturating_cycles = uint64_t{1} << 40;
  constexpr auto k_max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (cycles >= k_saturating_cycles) return std::numeric_limits<int32_t>::max();
  const uint64_t units = (2 * k_units_per_second * cycles + clock_hz) / (2 * uint64_t{clock_hz});
  return units >= k_max ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(units);
}

inline double HostUnitsToSeconds(double units) {
  return units / k_host_units_per_second;
}

}  // namespace nastro
