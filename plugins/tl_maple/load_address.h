// Where a data block found without its header is to be loaded.
#pragma once

#include <cstdint>

#include "merged_block.h"

namespace tl_maple {

// The C64's BASIC start: where its LOAD puts a program when not told otherwise, and what
// a block gets whose bytes say nothing else.
inline constexpr uint16_t k_basic_start = 0x0801;

// A BASIC program is a chain of lines, each opened by the address of the next and closed
// by a 0, the chain ending in a link of 0. Its links fit one load address only.
inline bool FollowsLineLinks(const MergedBlock& block, int32_t size, uint16_t base) noexcept {
  uint32_t address = base;
  for (int lines = 0;; ++lines) {
    const auto offset = static_cast<int32_t>(address - base);
    if (offset + 2 > size) return false;
    const uint32_t link = static_cast<uint32_t>(block.At(offset)) |
                          (static_cast<uint32_t>(block.At(offset + 1)) << 8U);
    if (link == 0) return lines > 0;
    // A line holds its link, its number, at least one byte and its closing 0.
    if (link < address + 5 || static_cast<int32_t>(link - base) + 2 > size) return false;
    if (block.At(static_cast<int32_t>(link - base) - 1) != 0) return false;
    address = link;
  }
}

// The BASIC start of the C64, then of the VIC-20 unexpanded (and the C16 and Plus/4), of
// the PET and the VIC-20 with 3K, of the VIC-20 with 8K or more, and of the C128.
inline uint16_t GuessLoadAddress(const MergedBlock& block, int32_t size) noexcept {
  for (const uint16_t base :
       {k_basic_start, uint16_t{0x1001}, uint16_t{0x0401}, uint16_t{0x1201}, uint16_t{0x1C01}}) {
    if (FollowsLineLinks(block, size, base)) return base;
  }
  return k_basic_start;
}

}  // namespace tl_maple
