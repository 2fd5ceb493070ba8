// "I Magnifici Sette": one block behind a pilot and the marker 0x52 0x42, bytes sent
// least significant bit first, addresses low byte first, an XOR checksum at the end.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("magnifici").bits;
constexpr std::size_t k_pilot_bytes = 512;
constexpr std::size_t k_trailer_bits = 256;
constexpr uint8_t k_marker[] = {0x52, 0x42};

}  // namespace

void AppendMagnificiFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot_byte, k_pilot_bytes);
  tape.Bytes(k_bits, k_marker);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
  tape.ZeroBits(k_bits, k_trailer_bits);
}

}  // namespace nastro::encode
