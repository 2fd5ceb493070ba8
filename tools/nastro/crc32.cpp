/*
 * Computes the reflected CRC-32 with polynomial 0xEDB88320, the one zlib and PNG use, from a
 * 256-entry table built at compile time. Crc32 takes a running value and returns one that can be
 * passed back in, so checksums can be chained over pieces. PrgCrc32 chains the two-byte load
 * address ahead of a found file's data. FileCrc32 chains a file's 64 KiB blocks.
 */
#include "crc32.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace nastro::cli {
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
  // Inverting on entry and on exit undoes the previous call's final inversion, so Crc32(b,
  // Crc32(a)) equals the CRC of a followed by b.
  crc = ~crc;
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ k_crc_table[(crc ^ byte) & 0xFFU];
  return ~crc;
}

uint32_t PrgCrc32(const FoundFile& file) {
  // Low byte first: a start of 0x0801 is hashed as 0x01 then 0x08.
  const std::array<uint8_t, 2> address = {static_cast<uint8_t>(file.start & 0xFFU),
                                          static_cast<uint8_t>(file.start >> 8)};
  return Crc32(file.data, Crc32(address));
}

uint32_t FileCrc32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::vector<char> block(1 << 16);
  uint32_t crc = 0;
  // The last read is usually short, and gcount gives its length; an empty file leaves crc at 0.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto read = static_cast<std::size_t>(in.gcount());
    crc = Crc32(std::span(reinterpret_cast<const uint8_t*>(block.data()), read), crc);
  }
  // Hitting the end sets failbit, which ends the loop; only badbit marks a real read error.
  if (in.bad()) throw std::runtime_error(path.string() + ": read error");
  return crc;
}

}  // namespace nastro::cli
