// Watches pulses go by for the pilot a Visiload chain opens with: the byte 0 repeated, each
// sent as its framing 1-bits and eight 0-bits, so a long pulse (or a few) and eight short
// ones over and over. It judges pulses against each other, not against a speed, so it
// finds every one of the loader's seven speeds, and a tape played off speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tl_visiload {

class PilotWatch {
 public:
  // Frames this long in a row are a pilot: far more than data holds by chance.
  static constexpr std::size_t k_frames_needed = 24;
  static constexpr uint8_t k_most_framing_bits = 16;
  static constexpr std::size_t k_longest_frame = 8 + k_most_framing_bits;
  static constexpr std::size_t k_window = 2 * k_longest_frame;
  static constexpr std::size_t k_run_capacity = k_window + k_frames_needed * k_longest_frame;

  void Reset(uint8_t framing_bits) noexcept;
  // Takes the next pulse; true once the pulses seen end in a pilot.
  bool Feed(int32_t pulse) noexcept;

  // The pulses of the pilot so far, from its first frame the watch saw.
  [[nodiscard]] const int32_t* run() const noexcept { return m_run; }
  [[nodiscard]] std::size_t run_length() const noexcept { return m_length; }
  // The pilot's mean short and long pulse.
  [[nodiscard]] double short_mean() const noexcept { return m_short_mean; }
  [[nodiscard]] double long_mean() const noexcept { return m_long_mean; }

 private:
  bool WindowIsPilot() noexcept;

  std::size_t m_period = 9;
  uint8_t m_framing_bits = 1;
  int32_t m_run[k_run_capacity] = {};
  std::size_t m_length = 0;
  std::size_t m_matched = 0;
  double m_short_mean = 0;
  double m_long_mean = 0;
};

}  // namespace tl_visiload
