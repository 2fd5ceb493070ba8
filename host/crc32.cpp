/*
 * Computes the reflected CRC-32 a byte at a time, using a 256-entry table that is built at compile
 * time and indexed by the low byte of the running value.
 */
#include "crc32.h"

#include <array>

namespace nastro {
namespace {

constexpr uint32_t k_crc32_polynomial = 0xEDB88320U;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value >> 1) ^ ((value & 1U) ? k_crc32_polynomial : 0);
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> k_crc_table = MakeCrcTable();

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // Inverting on entry and exit lets a previous result continue the checksum; an empty span
  // returns crc unchanged.
  crc = ~crc;
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ k_crc_table[(crc ^ byte) & 0xFFU];
  return ~crc;
}

}  // namespace nastro
