// "Freeload": a pilot of 0x40 bytes, the sync byte 0x5A, load and end address (low byte
// first, the end exclusive), the data and the XOR of the data, bits most significant
// first; nothing after the checkbyte but the pause before the next file.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("freeload").bits;
constexpr std::size_t k_pilot_bytes = 128;
constexpr uint8_t k_pilot = 0x40;
constexpr uint8_t k_sync = 0x5A;

}  // namespace

void AppendFreeloadFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot, k_pilot_bytes);
  tape.Byte(k_bits, k_sync);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
}

}  // namespace nastro::encode
