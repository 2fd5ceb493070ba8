// How a Visiload chain sends its bytes. Each byte is its framing bits (all 1) and then its
// eight bits in the chain's order; a block's header has some extra bytes before its
// addresses. The boot file sets them for a chain's start, and blocks loading to the
// loader's own variables change them on the way.
#pragma once

#include <cstdint>

namespace tl_visiload {

struct Framing {
  bool most_significant_first = true;
  uint8_t framing_bits = 1;
  uint8_t header_extra = 0;
};

// The loader's seven speeds, T1 to T7, by the CIA timer value that splits a 0 from a 1.
inline constexpr uint16_t k_speed_timers[7] = {0x1B6, 0x1E6, 0x1F8, 0x243, 0x291, 0x159, 0x222};
// T2: what an unknown timer value is taken for, and the speed of a chain with no boot.
inline constexpr int k_usual_speed = 2;

// A bits-per-byte value the loader could be set to: 8 data bits and a few framing bits.
constexpr bool IsFramingBits(int bits) noexcept {
  return bits >= 1 && bits <= 16;
}

}  // namespace tl_visiload
