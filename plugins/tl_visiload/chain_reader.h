// Reading a Visiload chain once its pilot is known: bits by the threshold the pilot's own
// pulses set, bytes as the chain frames them, the pilot-and-sync hunt and block headers.
// A pause (a pulse far longer than a 1) or the tape's end is a read error everywhere. In a
// header, where the chain's end shows, a pulse far shorter than a 0 or a framing bit read
// as 0 is one too; in data, as in the loader, which shifts the framing bits out unread,
// they are not.
#pragma once

#include <cstdint>

#include "framing.h"

namespace tl_visiload {

class ChainReader {
 public:
  // Takes its pulse lengths from the pilot's mean short and long pulse.
  void Tune(double short_mean, double long_mean) noexcept;

  enum class Check : uint8_t { Data, Header };
  // False on a read error.
  bool Byte(const Framing& framing, uint8_t& value, Check check = Check::Data) noexcept;

  enum class Hunt : uint8_t { Found, Stopped, GaveUp };
  // Hunts bit by bit for a pilot byte (0) and the sync byte after it, both framed. Asks
  // the host about a stop after every bit that did not complete them, and gives up after
  // pulse_budget pulses.
  Hunt HuntSync(const Framing& framing, int64_t pulse_budget) noexcept;

  // A block's header: the extra bytes, then the end (exclusive) and start address, each
  // high byte first. False on a read error.
  bool Header(const Framing& framing, uint16_t& start, uint16_t& end) noexcept;

 private:
  // 0 or 1, or -1 for a pulse no bit of this chain could be.
  int Bit(Check check) noexcept;

  int32_t m_threshold = 0;
  int32_t m_shortest = 0;
  int32_t m_longest = 0;
};

}  // namespace tl_visiload
