// The lead-in every Novaload file begins with: a pilot of short pulses (0s), one long
// pulse (the sync) and the byte $AA.
#pragma once

#include <cstdint>

#include "novaload_stream.h"

namespace tl_novaload {

// Original tapes carry about 2000 pilot pulses; a loader needs far fewer to lock on, and
// a leader cut short by a dub or a splice still loads.
inline constexpr uint32_t k_min_pilot_pulses = 256;
// A long pulse inside the pilot (a crackle, a dropout's edge) does not end it, as long as
// such pulses lie at least this far apart; a byte stream has 1s far more often.
inline constexpr uint32_t k_lone_pulse_spacing = 64;
// The sync pulse and $AA, least significant bit first, in the order they arrive: 1, then
// 0 1 0 1 0 1 0 1.
inline constexpr uint16_t k_sync_pattern = 0x155;
inline constexpr uint16_t k_sync_pattern_mask = 0x1FF;

// Reads bits until the last nine are the sync pulse and $AA behind a pilot; false when
// the host said stop first. Asks the host after every bit.
inline bool HuntSync() noexcept {
  uint16_t window = k_sync_pattern_mask;  // as if 1s came before: no pilot yet
  uint32_t pilot = 0;
  uint32_t since_one = 0;
  for (;;) {
    const uint8_t bit = Codec::ReadBit();
    const bool leaving_one = ((window >> 8) & 1) != 0;
    window = static_cast<uint16_t>(((window << 1) | bit) & k_sync_pattern_mask);
    if (!leaving_one) {
      if (pilot < UINT32_MAX) ++pilot;
      if (since_one < UINT32_MAX) ++since_one;
    } else {
      if (since_one < k_lone_pulse_spacing) pilot = 0;
      since_one = 0;
    }
    if (window == k_sync_pattern && pilot >= k_min_pilot_pulses) return true;
    if (plugindef::HostSaysStop()) return false;
  }
}

}  // namespace tl_novaload
