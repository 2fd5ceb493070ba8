/*
 * Builds a TAP version 1 file in memory. Each pulse becomes one byte of cycles/8 rounded or,
 * outside 1 to 255, a 0 byte followed by the exact count in 24 bits, low byte first. A pulse past
 * 0xFFFFFF cycles is split over several such groups. A header of magic, four version and machine
 * bytes and the data length goes in front, and WriteTap writes the result through AtomicFile.
 */
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "tape_writer.h"

namespace nastro::encode {

namespace {

constexpr uint64_t k_long_form_max = 0xFFFFFF;

// A value byte holds cycles/8 rounded; 0 is the escape to the exact 24-bit form, so both
// very short pulses and those past 255 take that form.
uint32_t ShortValue(uint64_t cycles) {
  // 100 cycles gives (104)/8 = 13. 2044 cycles gives 256 and 3 cycles gives 0, so both take the
  // long form.
  const uint64_t value = (cycles + 4) / 8;
  return value >= 1 && value <= 255 ? static_cast<uint32_t>(value) : 0;
}

void Append(std::vector<uint8_t>& out, uint32_t cycles) {
  uint64_t left = cycles;
  do {
    if (const uint32_t value = ShortValue(left); value != 0) {
      out.push_back(static_cast<uint8_t>(value));
      return;
    }
    // 0x1000005 cycles writes 0xFFFFFF in long form, and the 6 left round to a short byte 1. A
    // zero pulse writes 0 0 0 0 once, because the loop body runs before the test.
    const uint64_t part = std::min(left, k_long_form_max);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(part));
    out.push_back(static_cast<uint8_t>(part >> 8));
    out.push_back(static_cast<uint8_t>(part >> 16));
    left -= part;
  } while (left != 0);
}

}  // namespace

std::vector<uint8_t> TapBytes(std::span<const uint32_t> cycles) {
  std::vector<uint8_t> data;
  // One byte per pulse, the size of the short form.
  data.reserve(cycles.size());
  for (uint32_t pulse : cycles) Append(data, pulse);
  // The header stores the data length in 32 bits.
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    throw WriteError("too many pulses for one TAP file");
  }
  const auto length = static_cast<uint32_t>(data.size());
  constexpr std::string_view k_magic = "C64-TAPE-RAW";
  constexpr std::array<uint8_t, 4> k_version_1_pal = {1, 0, 0, 0};  // C64, PAL, reserved
  std::vector<uint8_t> tap;
  tap.reserve(k_magic.size() + k_version_1_pal.size() + 4 + data.size());
  for (const char c : k_magic) tap.push_back(static_cast<uint8_t>(c));
  for (const uint8_t byte : k_version_1_pal) tap.push_back(byte);
  // Length, low byte first.
  for (int shift = 0; shift < 32; shift += 8) tap.push_back(static_cast<uint8_t>(length >> shift));
  tap.insert(tap.end(), data.begin(), data.end());
  return tap;
}

void WriteTap(const std::filesystem::path& path, std::span<const uint32_t> cycles,
              Overwrite overwrite) {
  std::vector<uint8_t> tap;
  try {
    tap = TapBytes(cycles);
  } catch (const WriteError& error) {
    // Rethrown with the path, so the message names the file.
    throw WriteError(OutputMessage(path, error.what()));
  }
  // Opened only after the bytes are built, so an oversize tape fails before the output is opened.
  AtomicFile output(path, overwrite);
  output.Write(tap);
  output.Commit();
}

}  // namespace nastro::encode
