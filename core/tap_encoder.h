// TAP version 1 bytes for pulses measured more finely than a TAP can hold them.
//
// A byte holds a pulse's length in steps of 8 cycles; a 0 byte and 24 bits hold it to the
// cycle. Each measured pulse gets the byte nearest its own length, so pulses of one length
// keep one byte value (a tight histogram, as a loader expects), and what that rounding
// gains or loses over a stretch is carried into the next pulse that is stored to the
// cycle, which is a pause as a rule: the tape keeps its time from one block to the next.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace nastro::core {

inline constexpr std::size_t k_tap_header_bytes = 20;
inline constexpr int k_tap_version = 1;

class TapEncoder {
 public:
  // A pulse as measured, in cycles of the TAP's clock.
  void Measured(double cycles);
  // A pulse whose length is known exactly, such as a format's ideal one: nothing of the
  // time it differs from a measurement is carried on.
  void Exact(double cycles);

  // The bytes encoded since the last call; the caller empties the vector once written.
  std::vector<uint8_t>& bytes() { return m_bytes; }
  // Data bytes encoded in all.
  [[nodiscard]] uint64_t data_length() const { return m_data_length + m_bytes.size(); }
  [[nodiscard]] uint64_t pulses() const { return m_pulses; }
  void Flushed() {
    m_data_length += m_bytes.size();
    m_bytes.clear();
  }

 private:
  // Stores `cycles` to the cycle, split where it passes the 24-bit field.
  void Long(uint64_t cycles);

  std::vector<uint8_t> m_bytes;
  uint64_t m_data_length = 0;
  uint64_t m_pulses = 0;
  double m_carried = 0;  // cycles measured but not yet stored (negative: stored too many)
};

// The video standard byte of a TAP header for a clock: the standard whose clock is nearest.
int VideoStandardForClock(uint32_t clock_hz);

// The header of a version 1 C64 TAP holding `data_length` bytes of pulses.
std::array<uint8_t, k_tap_header_bytes> TapHeaderBytes(int video_standard, uint32_t data_length);

}  // namespace nastro::core
