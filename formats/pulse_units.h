// The host's pulse unit and the C64 clocks that TAP files count in.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace nastro {

// One host unit is one sample period at 44,100 Hz. Plug-in thresholds are in this unit.
inline constexpr double k_host_units_per_second = 44100.0;

inline constexpr uint32_t k_clock_pal = 985248;
inline constexpr uint32_t k_clock_ntsc = 1022730;
inline constexpr uint32_t k_clock_pal_n = 1023440;

// Converts a length in CPU cycles at clock_hz to host units, rounded to nearest and
// saturated to the int32 range.
inline int32_t CyclesToHostUnits(uint64_t cycles, uint32_t clock_hz) {
  const double units = std::round(static_cast<double>(cycles) * k_host_units_per_second /
                                  static_cast<double>(clock_hz));
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  return units >= k_max ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(units);
}

inline double HostUnitsToSeconds(double units) {
  return units / k_host_units_per_second;
}

}  // namespace nastro
