// Cyberload's F3 blocks: the program in blocks of 256 bytes (the last one shorter), each
// behind its own short pilot and sync, with the header that makes the block's XOR 0.
#include <algorithm>
#include <array>

#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("cyberload").bits;
constexpr uint8_t k_pilot = 0x0F;
constexpr uint8_t k_sync = 0xCC;
constexpr std::size_t k_pilot_bytes = 8;
constexpr std::size_t k_block_size = 256;
constexpr std::size_t k_trailer_bits = 8;

}  // namespace

void AppendCyberloadFile(PulseTrain& tape, const Program& program) {
  const std::span<const uint8_t> data(program.data);
  for (std::size_t offset = 0; offset < data.size(); offset += k_block_size) {
    const auto block = data.subspan(offset, std::min(k_block_size, data.size() - offset));
    const auto load = static_cast<uint16_t>(program.load_address + offset);
    // Size 0 stands for 256; flags and the loader's own bytes are left clear.
    std::array<uint8_t, 8> header{static_cast<uint8_t>(load & 0xFF),
                                  static_cast<uint8_t>(load >> 8),
                                  static_cast<uint8_t>(block.size() & 0xFF)};
    header[3] = static_cast<uint8_t>(XorChecksum(header) ^ XorChecksum(block));
    tape.RepeatByte(k_bits, k_pilot, k_pilot_bytes);
    tape.Byte(k_bits, k_sync);
    tape.Bytes(k_bits, header);
    tape.Bytes(k_bits, block);
  }
  tape.ZeroBits(k_bits, k_trailer_bits);
}

}  // namespace nastro::encode
