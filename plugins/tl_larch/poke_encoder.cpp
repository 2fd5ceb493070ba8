// "Poke": one block behind a pilot and countdown; addresses low byte first, then the
// entry point high byte first; no name and no checksum.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("poke").bits;
constexpr std::size_t k_pilot_bytes = 512;
constexpr std::size_t k_trailer_bits = 256;
constexpr uint8_t k_countdown_from = 9;

}  // namespace

void AppendPokeFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot_byte, k_pilot_bytes);
  tape.Countdown(k_bits, k_countdown_from);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  // A .prg carries no entry point; a machine-code program is usually started at its
  // load address.
  tape.WordHighFirst(k_bits, program.load_address);
  tape.Bytes(k_bits, program.data);
  tape.ZeroBits(k_bits, k_trailer_bits);
}

}  // namespace nastro::encode
