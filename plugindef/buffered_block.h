// A block read whole inside FindHeader and handed out by ReadByte from memory: for formats
// whose verdict is known only once the block is read (a checkbyte that may stand in one
// of two places), and whose search must end when the tape does, even inside the data.
#pragma once

#include <cstdint>

#include "plugin_record.h"

namespace plugindef {

inline constexpr const char* k_successful = "Successful";
inline constexpr const char* k_checksum_error = "Checksum error!";
// Told in place of a verdict, with the address of the first byte not on the tape.
inline constexpr const char* k_cut_short = "Data block cut short at:";

template <class Codec>
struct BufferedBlock {
  // Every byte of memory, its checkbyte and one byte more.
  static constexpr uint32_t k_capacity = 0x10000 + 2;

  uint8_t bytes[k_capacity];
  uint32_t read = 0;      // bytes on the tape
  uint32_t length = 0;    // bytes handed out
  uint32_t position = 0;  // the next one
  const char* verdict = nullptr;

  void Clear() noexcept {
    read = 0;
    length = 0;
    position = 0;
    verdict = nullptr;
  }

  // Reads up to `count` bytes (at most k_capacity), asking the host before each one. Ends
  // early at a stop, or at the end of the tape (a pulse of 0): the byte that ran into it
  // is not on the tape. Returns whether all were read.
  bool Read(uint32_t count) noexcept {
    read = 0;
    while (read < count && read < k_capacity && !HostSaysStop()) {
      uint8_t value = 0;
      bool on_tape = true;
      for (int i = 0; i < 8; ++i) {
        const int32_t pulse = NextPulse();
        on_tape = on_tape && pulse != 0;
        value = Codec::ShiftIn(value, pulse > Codec::k_threshold ? 1 : 0);
      }
      if (!on_tape) break;
      bytes[read++] = value;
    }
    return read == count;
  }

  [[nodiscard]] uint8_t XorOf(uint32_t count) const noexcept {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum ^ bytes[i]);
    return sum;
  }

  // Hands out `data_length` bytes with the verdict; the bytes on the tape and no verdict
  // when the block was cut short (the caller reports where: ReportCut).
  void Deliver(uint32_t data_length, const char* block_verdict) noexcept {
    length = data_length;
    verdict = block_verdict;
  }

  void ReportCut(uint16_t start) const noexcept {
    if (verdict == nullptr) Tell(k_cut_short, static_cast<uint16_t>(start + length));
  }

  // ReadByte: reads no pulses. A host that reads past the bytes on the tape gets zeros.
  uint8_t Serve() noexcept {
    if (position >= length) return 0;
    const uint8_t value = bytes[position++];
    if (position == length && verdict != nullptr) Tell(verdict);
    return value;
  }
};

}  // namespace plugindef
