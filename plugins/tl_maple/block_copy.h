// One recorded copy of a standard-format block, as decoded from the pulses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pulse_reader.h"

namespace tl_maple {

// The byte slots of one copy, countdown included, each with whether it decoded cleanly
// (pairs, parity and framing all sound). The payload is what follows the countdown: the
// block's bytes and then its XOR checksum.
struct BlockCopy {
  // Nine countdown bytes, up to nine slots of noise before a clipped countdown, the
  // largest program (65535 bytes) and its checksum.
  static constexpr std::size_t k_capacity = 9 + 9 + 65535 + 1;

  std::array<uint8_t, k_capacity> bytes{};
  std::array<bool, k_capacity> sound{};
  std::size_t slots = 0;
  std::size_t payload_offset = 0;
  // Counted down from 0x09 rather than 0x89: the second recording of the block.
  bool repeat = false;

  [[nodiscard]] std::size_t payload_length() const noexcept { return slots - payload_offset; }
  [[nodiscard]] bool Has(std::size_t index) const noexcept { return index < payload_length(); }
  [[nodiscard]] uint8_t Byte(std::size_t index) const noexcept {
    return bytes[payload_offset + index];
  }
  [[nodiscard]] bool Sound(std::size_t index) const noexcept {
    return sound[payload_offset + index];
  }
};

enum class ReadResult : uint8_t { Found, NotFound, Stopped };

// Reads the next block copy: a leader of short pulses, then bytes up to the end marker,
// whose countdown is checked. Gives NotFound when no copy has begun within search_limit
// pulses, and Stopped as soon as the reader is stopped; the copy then holds whatever was
// read so far.
ReadResult ReadBlockCopy(PulseReader& reader, BlockCopy& copy, std::size_t search_limit) noexcept;

}  // namespace tl_maple
