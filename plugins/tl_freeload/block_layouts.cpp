#include "block_layouts.h"

#include <cstdlib>

namespace tl_freeload {
namespace {

constexpr std::size_t k_page = 256;

uint8_t XorOf(std::span<const uint8_t> bytes) noexcept {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum ^ byte);
  return sum;
}

std::size_t Distance(std::size_t a, std::size_t b) noexcept {
  return a > b ? a - b : b - a;
}

}  // namespace

Reading ReadLayout(const Layout& layout, std::span<const uint8_t> bytes) noexcept {
  Reading reading;
  reading.layout = &layout;
  if (bytes.size() < layout.data_offset) return reading;
  const std::size_t at = layout.address_offset;
  reading.start = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  reading.end = static_cast<uint16_t>(bytes[at + 2] | (bytes[at + 3] << 8));
  reading.length = static_cast<uint16_t>(reading.end - reading.start);
  // A loader reads until its pointer meets the end: equal addresses would mean the whole
  // memory, which no tape holds.
  if (reading.length == 0) return reading;
  const std::size_t stored =
      layout.padded ? (reading.length + k_page - 1) / k_page * k_page : reading.length;
  reading.block_end = layout.data_offset + stored + (layout.checkbyte_in_header ? 0 : 1);
  reading.plausible = true;
  return reading;
}

void Judge(Reading& reading, std::span<const uint8_t> bytes) noexcept {
  const Layout& layout = *reading.layout;
  reading.judged = true;
  const std::span<const uint8_t> data = bytes.subspan(layout.data_offset, reading.length);
  if (!layout.checkbyte_in_header) {
    reading.verified = XorOf(data) == bytes[layout.data_offset + reading.length];
    return;
  }
  // The padding is most likely zeros, which leave the XOR as it was; either way the
  // check may have been taken over the padded pages.
  const uint8_t check = bytes[1];
  const std::span<const uint8_t> pages =
      bytes.subspan(layout.data_offset, reading.block_end - layout.data_offset);
  reading.verified = XorOf(data) == check || XorOf(pages) == check;
}

bool PilotFollows(std::span<const uint8_t> bytes, std::size_t at) noexcept {
  return at + 2 <= bytes.size() && IsPilotLike(bytes[at]) && bytes[at + 1] == bytes[at];
}

const Reading* Choose(std::span<const Reading> readings, std::size_t ended) noexcept {
  const Reading* best = nullptr;
  std::size_t best_distance = 0;
  const auto consider = [&](bool (*fits)(const Reading&)) {
    for (const Reading& reading : readings) {
      if (!reading.plausible || !fits(reading)) continue;
      const std::size_t distance = Distance(ended, reading.block_end);
      if (best == nullptr || distance < best_distance) {
        best = &reading;
        best_distance = distance;
      }
    }
    return best != nullptr;
  };
  if (consider([](const Reading& r) { return r.verified && r.closed; })) return best;
  // A layout whose end meets the block's is the block's, checkbyte or not: a wrong one
  // whose checkbyte matched by chance inside a damaged block must not pass for it.
  if (consider([](const Reading& r) { return r.closed; })) return best;
  if (consider([](const Reading& r) { return r.verified; })) return best;
  consider([](const Reading&) { return true; });
  return best;
}

}  // namespace tl_freeload
