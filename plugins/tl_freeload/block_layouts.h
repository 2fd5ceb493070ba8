// The block layouts of the Freeload family, and the choice between them.
//
// Every block is a header, the data and an XOR checkbyte of the data alone, behind the
// same pilot and sync; the layouts differ in where the addresses sit and what else the
// header holds, and none names itself. The bytes after a sync are read to where the block
// ends on the tape, and the layout kept is the one whose checkbyte matches and whose end
// meets the block's: a wrong layout reads its length out of the wrong bytes, so its
// block ends elsewhere, and its checkbyte matches by chance at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tl_freeload {

struct Layout {
  const char* name;  // as reported
  std::size_t address_offset;
  std::size_t data_offset;
  // Ocean New F4 keeps the checkbyte in its header (at offset 1) and pads the data up to
  // whole pages; the others put it after the data.
  bool checkbyte_in_header;
  bool padded;
};

// In the order ties go: the plain layout is by far the most common.
inline constexpr Layout k_layouts[] = {
    {"Freeload block", 0, 4, false, false},
    {"Ocean New F2 block", 0, 5, false, false},  // [load][end][id]
    {"Ocean New F1 block", 1, 5, false, false},  // [id][load][end]
    {"Ocean New F4 block", 2, 6, true, true},    // [block][checkbyte][load][end]
};
inline constexpr std::size_t k_layout_count = sizeof(k_layouts) / sizeof(k_layouts[0]);

// The most header bytes a layout has.
inline constexpr std::size_t k_longest_header = 6;
// A trailer may follow the checkbyte: a byte of stray pulses, or Ocean New F1's eight
// bits and a longer pulse.
inline constexpr std::size_t k_trailer_bytes = 2;

// One layout read over the block's bytes.
struct Reading {
  const Layout* layout = nullptr;
  std::size_t length = 0;     // data bytes: end - start, wrapping
  std::size_t block_end = 0;  // bytes from the first header byte through the checkbyte
  uint16_t start = 0;
  uint16_t end = 0;
  bool plausible = false;
  bool judged = false;  // its checkbyte has been read
  bool verified = false;
  bool closed = false;  // the tape's block ends right after its checkbyte
};

// The layout as far as `bytes` (the header at least) tells it.
Reading ReadLayout(const Layout& layout, std::span<const uint8_t> bytes) noexcept;

// Judges the checkbyte once the bytes reach the reading's block end.
void Judge(Reading& reading, std::span<const uint8_t> bytes) noexcept;

// Whether two bytes from `at` are pilot bytes, read from any bit on: the next block's
// pilot following the checkbyte without a pause.
bool PilotFollows(std::span<const uint8_t> bytes, std::size_t at) noexcept;

// A byte of a pilot read from any bit: a single bit set.
constexpr bool IsPilotLike(uint8_t byte) noexcept {
  return byte != 0 && (byte & (byte - 1)) == 0;
}

// The reading that best fits a block whose bytes ran to `ended` on the tape: a verified
// one whose end meets the block's, else one whose end meets it, else a verified one, else
// the plausible one whose end lies nearest. Null when no layout is plausible.
const Reading* Choose(std::span<const Reading> readings, std::size_t ended) noexcept;

}  // namespace tl_freeload
