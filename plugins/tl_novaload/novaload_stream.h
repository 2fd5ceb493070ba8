// What both kinds of Novaload file share: the pulse coding, the byte reader that hears the
// host's stop after every byte, and the file handed to ReadByte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"

namespace tl_novaload {

// Short pulses ($24 TAP units, about 13 host units) are 0s, long ones ($56, about 31) are
// 1s, least significant bit first.
inline constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("novaload");
using Codec = plugindef::FormatCodec<k_format>;

inline constexpr std::size_t k_page_size = 256;

// Reads one byte and then asks the host whether to go on. False when it said stop: the
// byte may then hold the zeros served after the end of the tape, and is not to be used.
inline bool ReadByteUnlessStopped(uint8_t& byte) noexcept {
  byte = Codec::ReadRawByte();
  return !plugindef::HostSaysStop();
}

enum class Outcome : uint8_t {
  Delivered,  // a file was reported and waits in the delivery
  NotAFile,   // what followed the sync was no file: hunt on
  Stopped,    // the host said stop before a file could be reported
};

// The file FindHeader read, which ReadByte hands out. A file the tape cut short holds the
// bytes read before the cut and no verdict.
struct Delivery {
  uint8_t bytes[65536];
  uint16_t length = 0;
  uint16_t position = 0;
  const char* verdict = nullptr;

  void Clear() noexcept {
    length = 0;
    position = 0;
    verdict = nullptr;
  }
  void Append(uint8_t byte) noexcept {
    if (length != UINT16_MAX) bytes[length++] = byte;
  }
};

inline constexpr const char* k_successful = "Successful";
inline constexpr const char* k_checksum_error = "Checksum error!";
inline constexpr const char* k_cut_short = "Data block cut short at:";

// The reports of a file whose reading the host stopped: only the bytes before the stop
// are handed out, and no verdict follows.
inline void ReportCut(Delivery& file, uint16_t start) noexcept {
  file.verdict = nullptr;
  plugindef::Tell(k_cut_short, static_cast<uint16_t>(start + file.length));
}

}  // namespace tl_novaload
