// Watches pulses go by, one at a time, for the end of a Burner block's lead-in, while
// tl_maple reads the same pulses in search of a boot.
//
// With settings (from a boot, or learned from an earlier block) it does what the loader
// does: shift bits in until the register holds the pilot byte, count whole pilot bytes,
// and take the first other byte for the sync if it is the sync byte and enough pilot
// bytes came before it. Without settings it waits for a long run of one byte pattern
// (bits repeating every 8, both values among them) and stops at the first bit that breaks
// it: that bit lies in the sync byte, and the block read after it tells where the byte
// boundaries were.
#pragma once

#include <cstdint>

#include "pulses.h"
#include "settings.h"

namespace tl_burner {

// The loader's own count is not known; a real pilot holds about 95.
inline constexpr int k_min_pilot_bytes = 10;
// Without settings the pilot must be longer before the pattern is trusted.
inline constexpr int k_learn_pilot_bits = 30 * 8;

class LeaderWatch {
 public:
  // known: nullptr to learn the settings from the stream.
  void Begin(const Settings* known) noexcept {
    *this = LeaderWatch{};
    m_known = known;
  }

  // Takes the next pulse; true once the sync has been read (and from then on).
  bool Feed(int32_t length) noexcept {
    if (m_synced) return true;
    const Pulse pulse = Classify(length);
    if (pulse == Pulse::Break) {
      const Settings* known = m_known;
      Begin(known);
      return false;
    }
    const uint8_t bit = pulse == Pulse::One ? 1 : 0;
    m_synced = m_known != nullptr ? FeedKnown(bit) : FeedLearning(bit);
    return m_synced;
  }

  [[nodiscard]] bool synced() const noexcept { return m_synced; }
  // Learning: the last 32 bits read, the newest (the one that broke the pattern) in bit 0.
  [[nodiscard]] uint32_t history() const noexcept { return m_history; }
  // Pulses from the first pilot pulse to the last pulse fed, once synced.
  [[nodiscard]] int lead_in() const noexcept {
    return m_known != nullptr ? 8 * (m_pilots + 1) : m_run + 9;
  }

 private:
  bool FeedKnown(uint8_t bit) noexcept {
    const Settings& known = *m_known;
    if (m_pilots == 0) {
      m_register = ShiftIn(m_register, bit, known.msb_first);
      if (m_register == known.pilot) {
        m_pilots = 1;
        m_bits = 0;
      }
      return false;
    }
    m_register = ShiftIn(m_register, bit, known.msb_first);
    if (++m_bits < 8) return false;
    m_bits = 0;
    if (m_register == known.pilot) {
      ++m_pilots;
      return false;
    }
    if (m_register == known.sync && m_pilots >= k_min_pilot_bytes) return true;
    // Not the sync: hunt on from the bits just read.
    m_pilots = 0;
    return false;
  }

  bool FeedLearning(uint8_t bit) noexcept {
    const bool repeats = m_seen >= 8 && bit == ((m_history >> 7) & 1);
    const auto pattern = static_cast<uint8_t>(m_history);
    const bool breaks =
        !repeats && m_run >= k_learn_pilot_bits && pattern != 0x00 && pattern != 0xFF;
    m_run = repeats ? m_run + 1 : 0;
    m_history = (m_history << 1) | bit;
    ++m_seen;
    return breaks;
  }

  const Settings* m_known = nullptr;
  bool m_synced = false;
  uint8_t m_register = 0;
  int m_bits = 0;
  int m_pilots = 0;
  uint32_t m_history = 0;
  int m_run = 0;
  int m_seen = 0;
};

}  // namespace tl_burner
