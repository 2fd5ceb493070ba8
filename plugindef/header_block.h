// A standard-format header block reported whole, for the host and for plug-ins that read a
// commercial loader's boot through tl_maple.
//
// A header whose padding carries more than the ROM's spaces (a loader's boot, which keeps
// its code there) is reported once, after the file's other lines: the prefix below, then
// the 192 bytes as two upper-case hex digits each, from the type byte on. The host keeps
// the bytes beside the file rather than among the lines it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plugindef {

inline constexpr const char* k_header_block_report = "Header block:";
inline constexpr std::size_t k_header_block_length = 192;
inline constexpr std::size_t k_header_block_prefix_length = 13;
static_assert(std::string_view(k_header_block_report).size() == k_header_block_prefix_length);

// The bytes of a header-block report; false for any other text.
inline bool ParseHeaderBlock(const char* text, uint8_t (&block)[k_header_block_length]) noexcept {
  for (std::size_t i = 0; i < k_header_block_prefix_length; ++i) {
    if (text[i] != k_header_block_report[i]) return false;
  }
  const auto nibble = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
  };
  const char* digits = text + k_header_block_prefix_length;
  for (std::size_t i = 0; i < k_header_block_length; ++i) {
    const int high = nibble(digits[2 * i]);
    if (high < 0) return false;
    const int low = nibble(digits[2 * i + 1]);
    if (low < 0) return false;
    block[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return digits[2 * k_header_block_length] == '\0';
}

}  // namespace plugindef
