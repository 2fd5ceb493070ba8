// "Microload": one block per file behind a pilot of 0xA0 bytes and the countdown 10..1;
// the load address, the size as its two's complement, the data and their XOR.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("microload").bits;
constexpr std::size_t k_pilot_bytes = 255;
constexpr uint8_t k_pilot = 0xA0;
constexpr uint8_t k_countdown_from = 0x0A;

}  // namespace

void AppendMicroloadFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot, k_pilot_bytes);
  tape.Countdown(k_bits, k_countdown_from);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, static_cast<uint16_t>(0x10000 - program.data.size()));
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
}

}  // namespace nastro::encode
