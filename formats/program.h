// A C64 program as the encoders take it: load address, bytes and a tape name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nastro::encode {

inline constexpr std::size_t k_tape_name_length = 16;
using TapeName = std::array<uint8_t, k_tape_name_length>;

struct Program {
  uint16_t load_address = 0x0801;
  std::vector<uint8_t> data;
  TapeName name = SpaceName();

  // The address after the last byte, in wrapping 16-bit arithmetic as on tape.
  [[nodiscard]] uint16_t end_address() const {
    return static_cast<uint16_t>(load_address + data.size());
  }

  // The program as a loader of whole 256-byte pages holds it: from the start of its first
  // page to the end of its last, the rest filled with zeros.
  [[nodiscard]] Program WholePages() const {
    constexpr std::size_t k_page = 256;
    const std::size_t before = load_address % k_page;
    const std::size_t used = before + data.size();
    Program pages{static_cast<uint16_t>(load_address - before), {}, name};
    pages.data.assign((used + k_page - 1) / k_page * k_page, 0);
    std::copy(data.begin(), data.end(), pages.data.begin() + static_cast<std::ptrdiff_t>(before));
    return pages;
  }

  // A name padded with spaces (0x20), as the C64 ROM pads it.
  static TapeName SpaceName() {
    TapeName name{};
    name.fill(0x20);
    return name;
  }
  static TapeName MakeName(std::string_view text) {
    TapeName name = SpaceName();
    for (std::size_t i = 0; i < text.size() && i < name.size(); ++i) {
      name[i] = static_cast<uint8_t>(text[i]);
    }
    return name;
  }
};

}  // namespace nastro::encode
