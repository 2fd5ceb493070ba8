// A pulse reader for plug-ins that read a whole block, or a chain of them, inside one
// search: it asks the host about a stop at a fixed pace, not at every step.
#pragma once

#include <cstdint>

#include "plugin_record.h"
#include "pulse_primitives.h"

namespace plugindef {

// Asks the host about a stop once every k_pulses_per_question pulses, before reading
// them. Once it has said stop, every later read answers "stopped" without reading a pulse
// or asking again, so a search reads nothing after the first "stop" it hears. The end of
// the tape (a pulse of 0) stops it the same way, so that what it ends is told apart from
// the 0 bits its zeros would read as.
template <int32_t Threshold, BitOrder Order>
class PacedReader {
 public:
  static constexpr uint32_t k_pulses_per_question = 16;
  using Codec = PulseCodec<Threshold, Order>;

  // Starts a search: the next read asks first.
  void Begin() noexcept {
    m_stopped = false;
    m_until_question = 0;
  }

  // False once stopped, by the host or by the end of the tape.
  bool Next(int32_t& length) noexcept {
    if (m_stopped) return false;
    if (m_until_question == 0) {
      if (HostSaysStop()) {
        m_stopped = true;
        return false;
      }
      m_until_question = k_pulses_per_question;
    }
    --m_until_question;
    length = NextPulse();
    if (length == 0) m_stopped = true;
    return length != 0;
  }

  // One bit as the loader's timer hears it: 1 when longer than the threshold (a pause
  // too). False once stopped.
  bool Bit(uint8_t& bit) noexcept {
    int32_t length = 0;
    if (!Next(length)) return false;
    bit = length > Threshold ? 1 : 0;
    return true;
  }

  // Eight bits in the format's order. False once stopped.
  bool Byte(uint8_t& byte) noexcept {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      uint8_t bit = 0;
      if (!Bit(bit)) return false;
      value = Codec::ShiftIn(value, bit);
    }
    byte = value;
    return true;
  }

  [[nodiscard]] bool Stopped() const noexcept { return m_stopped; }

  // A 16-bit value stored low byte first. False once stopped.
  bool WordLowFirst(uint16_t& word) noexcept {
    uint8_t low = 0;
    uint8_t high = 0;
    if (!Byte(low) || !Byte(high)) return false;
    word = static_cast<uint16_t>(low | (high << 8));
    return true;
  }

 private:
  bool m_stopped = false;
  uint32_t m_until_question = 0;
};

}  // namespace plugindef
