// Report texts shared by the plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_record.h"

namespace plugindef {

inline constexpr std::size_t k_name_length = 16;

// Reports "Found " followed by the tape name up to its first NUL, at most 16 bytes,
// passed through unchanged (tape names are PETSCII, not text of the host's).
inline void ReportFoundName(const uint8_t (&name)[k_name_length]) noexcept {
  char text[6 + k_name_length + 1] = {'F', 'o', 'u', 'n', 'd', ' '};
  std::size_t length = 6;
  for (uint8_t byte : name) {
    if (byte == 0) break;
    text[length++] = static_cast<char>(byte);
  }
  text[length] = '\0';
  Tell(text);
}

inline void ReportAddresses(uint16_t start, uint16_t end) noexcept {
  Tell("Start address:", start);
  Tell("End address:", end);
}

inline void FillWithSpaces(uint8_t (&name)[k_name_length]) noexcept {
  for (uint8_t& byte : name) byte = 0x20;
}

}  // namespace plugindef
