// "US Gold": one block per file behind a pilot of 0x20 bytes and the sync byte 0xFF; the
// header holds the name and both addresses, the XOR of the data closes the block.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("usgold").bits;
constexpr std::size_t k_pilot_bytes = 64;
constexpr uint8_t k_pilot = 0x20;
constexpr uint8_t k_sync = 0xFF;
// Mastered tapes end a block with a few pulses that belong to no byte.
constexpr std::size_t k_trailer_bits = 8;

}  // namespace

void AppendUsGoldFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot, k_pilot_bytes);
  tape.Byte(k_bits, k_sync);
  tape.Bytes(k_bits, program.name);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
  tape.ZeroBits(k_bits, k_trailer_bits);
}

}  // namespace nastro::encode
