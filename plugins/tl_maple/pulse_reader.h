// Pulses of the standard format, classed short, medium or long, read under the host's
// stop rule.
#pragma once

#include <cstdint>

#include "plugin_record.h"

namespace tl_maple {

// Runt: far shorter than any pulse the format writes, as the hiss of a dropout leaves
// them. It fits no pair and counts towards no leader.
enum class PulseClass : uint8_t { Short, Medium, Long, Runt, Stopped };

// Short ~17.2, medium ~23.6, long ~30.8 host units. Real tapes spread by 10% and more,
// so the boundaries sit halfway between the classes, not near any one of them.
inline constexpr int32_t k_shortest_short = 10;
inline constexpr int32_t k_longest_short = 20;
inline constexpr int32_t k_longest_medium = 27;

// Counted rather than branched on: in a block of real data the class of each pulse is
// as unpredictable as the bits, and a mispredicted branch costs more than the decoding.
constexpr PulseClass Classify(int32_t length) noexcept {
  static_assert(static_cast<int>(PulseClass::Short) == 0 &&
                static_cast<int>(PulseClass::Medium) == 1 &&
                static_cast<int>(PulseClass::Long) == 2 && static_cast<int>(PulseClass::Runt) == 3);
  return static_cast<PulseClass>(static_cast<uint8_t>(length > k_longest_short) +
                                 static_cast<uint8_t>(length > k_longest_medium) +
                                 3 * static_cast<uint8_t>(length < k_shortest_short));
}

// Asks the host about a stop once every k_pulses_per_question pulses, before reading
// them. Once it has said stop, every later read answers Stopped without reading a pulse
// or asking again, so a search ends within k_pulses_per_question - 1 pulses of the host
// starting to say stop, and reads none after the first "stop" it hears.
//
// It also keeps the tape time read so far, in host units: every byte of the format lasts
// the same time whatever its bits, so time, unlike a count of pulses, still tells how
// many bytes a dropout swallowed when it merged or split their pulses.
class PulseReader {
 public:
  static constexpr uint32_t k_pulses_per_question = 16;

  // Starts a search: the next read asks first.
  void Begin() noexcept {
    m_stopped = false;
    m_until_question = 0;
  }

  PulseClass Next() noexcept {
    if (m_until_question == 0) {
      if (m_stopped || plugindef::HostSaysStop()) {
        m_stopped = true;
        return PulseClass::Stopped;
      }
      m_until_question = k_pulses_per_question;
    }
    --m_until_question;
    const int32_t length = plugindef::NextPulse();
    m_elapsed += length;
    return Classify(length);
  }

  [[nodiscard]] int64_t elapsed() const noexcept { return m_elapsed; }

 private:
  bool m_stopped = false;
  uint32_t m_until_question = 0;
  int64_t m_elapsed = 0;
};

}  // namespace tl_maple
