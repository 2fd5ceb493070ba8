#include "tap_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pulse_units.h"
#include "tap_reader.h"

namespace nastro::core {
namespace {

constexpr double k_cycles_per_step = 8;
constexpr int64_t k_largest_step_value = 255;
constexpr uint64_t k_long_field_max = 0xFFFFFF;

// The byte for a pulse stored in steps of 8 cycles, or 0 when it needs the long form.
int64_t StepValue(double cycles) {
  const auto value = std::llround(cycles / k_cycles_per_step);
  return value >= 1 && value <= k_largest_step_value ? value : 0;
}

}  // namespace

void TapEncoder::Measured(double cycles) {
  ++m_pulses;
  if (const int64_t value = StepValue(cycles); value != 0) {
    m_bytes.push_back(static_cast<uint8_t>(value));
    m_carried += cycles - static_cast<double>(value) * k_cycles_per_step;
    return;
  }
  double wanted = cycles;
  // A pause takes on what the rounding carried, but stays at least half of itself: it
  // must still part the blocks on either side. A glitch too short for a step keeps its
  // own length.
  if (cycles > k_cycles_per_step) wanted = std::max(cycles + m_carried, std::ceil(cycles / 2));
  const auto stored = static_cast<uint64_t>(std::max<long long>(1, std::llround(wanted)));
  m_carried += cycles - static_cast<double>(stored);
  Long(stored);
}

void TapEncoder::Exact(double cycles) {
  ++m_pulses;
  if (const int64_t value = StepValue(cycles); value != 0) {
    m_bytes.push_back(static_cast<uint8_t>(value));
    return;
  }
  Long(static_cast<uint64_t>(std::max<long long>(1, std::llround(cycles))));
}

void TapEncoder::Long(uint64_t cycles) {
  do {
    const uint64_t part = std::min(cycles, k_long_field_max);
    m_bytes.insert(m_bytes.end(), {0, static_cast<uint8_t>(part), static_cast<uint8_t>(part >> 8),
                                   static_cast<uint8_t>(part >> 16)});
    cycles -= part;
  } while (cycles != 0);
}

int VideoStandardForClock(uint32_t clock_hz) {
  int best = 0;
  for (const int standard : {0, 1, 3}) {
    const auto distance = [clock_hz](int candidate) {
      return std::abs(static_cast<int64_t>(TapClock(candidate)) - static_cast<int64_t>(clock_hz));
    };
    if (distance(standard) < distance(best)) best = standard;
  }
  return best;
}

std::array<uint8_t, k_tap_header_bytes> TapHeaderBytes(int video_standard, uint32_t data_length) {
  std::array<uint8_t, k_tap_header_bytes> header{};
  std::copy(k_tap_magic.begin(), k_tap_magic.end(), header.begin());
  header[12] = static_cast<uint8_t>(k_tap_version);
  header[13] = 0;  // the C64
  header[14] = static_cast<uint8_t>(video_standard);
  for (std::size_t i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(data_length >> (8 * i));
  return header;
}

}  // namespace nastro::core
