// tl_freeload's view of the pulses: a byte reader whose threshold comes from the pilot.
//
// The family's loaders time their bits with different CIA values (Freeload, Hitload,
// the Ocean New tapes, the slow variants), and every block opens with the same pilot:
// the byte 0x40, seven short pulses and one long one, sent most significant bit first.
// So the pilot tells which timing a block uses, and how fast the tape runs: the reader
// splits short from long halfway between the pilot's own mean lengths. A pilot whose
// lengths lie too close together to tell that way is still one where Freeload's own
// threshold (the format's row) splits them, and is then read at that threshold, as the
// loader reads it.
#pragma once

#include <cstdint>

#include "format_registry.h"

namespace tl_freeload {

inline constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("freeload");
inline constexpr uint8_t k_pilot_byte = 0x40;
inline constexpr uint8_t k_sync_byte = 0x5A;

enum class ByteRead : uint8_t {
  Byte,   // eight pulses of the block's timing
  Ended,  // a pause, a burst of pulses of no timing of the block's, or the tape's end
};

class PulseReader {
 public:
  // For a new search: the stop is asked afresh.
  void Begin() noexcept;

  // Hunts for a pilot and its sync byte and sets the threshold from the pilot. False once
  // the host said stop or the tape ended first.
  bool FindSync() noexcept;

  // One byte of the block, most significant bit first, at the threshold FindSync set.
  ByteRead ReadByte(uint8_t& byte) noexcept;

  // The host said stop: nothing more is read in this search.
  [[nodiscard]] bool stopped() const noexcept { return m_stopped; }

 private:
  // The next pulse; 0 once the tape ended or the host said stop.
  int32_t Next() noexcept;
  // Eight pulses read as a byte at the current threshold; false where the tape ended.
  bool ReadPilotByte(uint8_t& byte) noexcept;
  void Learn(int32_t pulse, bool long_pulse) noexcept;
  void Settle() noexcept;

  static constexpr int k_window = 9;

  int32_t m_window[k_window] = {};
  double m_short_sum = 0;
  double m_long_sum = 0;
  uint32_t m_shorts = 0;
  uint32_t m_longs = 0;
  double m_threshold = 0;
  double m_wild_low = 0;
  double m_pause = 0;
  bool m_at_loaders_threshold = false;
  uint32_t m_until_question = 0;
  bool m_stopped = false;
  bool m_ended = false;
};

}  // namespace tl_freeload
