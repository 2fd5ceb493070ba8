/*
 * Computes CRC-32 checksums of a found file as its .prg holds it, and of a whole file on disk.
 */
#include "file_checksums.h"

#include <array>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

namespace nastro::cli {

uint32_t PrgCrc32(const FoundFile& file) {
  // The load address comes first, low byte first, so $0801 gives 01 08; its CRC seeds the one over
  // the data.
  const std::array<uint8_t, 2> address = {static_cast<uint8_t>(file.start & 0xFFU),
                                          static_cast<uint8_t>(file.start >> 8)};
  return Crc32(file.data, Crc32(address));
}

uint32_t FileCrc32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::vector<char> block(1 << 16);
  uint32_t crc = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto read = static_cast<std::size_t>(in.gcount());
    crc = Crc32(std::span(reinterpret_cast<const uint8_t*>(block.data()), read), crc);
  }
  // End of file sets only eof and fail, so bad() alone marks a real read error.
  if (in.bad()) throw std::runtime_error(path.string() + ": read error");
  return crc;
}

}  // namespace nastro::cli
