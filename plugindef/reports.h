// Report texts shared by the plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_block.h"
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

inline void ReportHeaderBlock(const uint8_t (&block)[k_header_block_length]) noexcept {
  constexpr const char* k_digits = "0123456789ABCDEF";
  char text[k_header_block_prefix_length + 2 * k_header_block_length + 1];
  for (std::size_t i = 0; i < k_header_block_prefix_length; ++i) {
    text[i] = k_header_block_report[i];
  }
  std::size_t length = k_header_block_prefix_length;
  for (uint8_t byte : block) {
    text[length++] = k_digits[byte >> 4];
    text[length++] = k_digits[byte & 0x0F];
  }
  text[length] = '\0';
  Tell(text);
}

}  // namespace plugindef
