// Burner's pulses in host units: one pulse a bit, short for 0 and long for 1.
#pragma once

#include <cstdint>

#include "format_registry.h"
#include "pulse_primitives.h"

namespace tl_burner {

inline constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("burner");
// Between TAP $22 and $42 (12.2 and 23.6 host units), from the registry's row.
inline constexpr int32_t k_threshold = plugindef::WholeUnits(k_format.threshold);
// Longer than any bit (or the end of the tape, 0): the pause after a block.
inline constexpr int32_t k_pause = 60;

enum class Pulse : uint8_t { Zero, One, Break };

constexpr Pulse Classify(int32_t length) noexcept {
  if (length <= 0 || length > k_pause) return Pulse::Break;
  return length > k_threshold ? Pulse::One : Pulse::Zero;
}

// Shifts a bit into a byte register as the loader's ROL or ROR does.
constexpr uint8_t ShiftIn(uint8_t reg, uint8_t bit, bool msb_first) noexcept {
  return msb_first ? static_cast<uint8_t>((reg << 1) | bit)
                   : static_cast<uint8_t>((reg >> 1) | (bit << 7));
}

}  // namespace tl_burner
