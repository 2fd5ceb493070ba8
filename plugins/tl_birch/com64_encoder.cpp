// "Com 64": a header block and a data block, each behind its own pilot and countdown.
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("com64").bits;
constexpr std::size_t k_header_pilot_bytes = 512;
constexpr std::size_t k_data_pilot_bytes = 256;
constexpr std::size_t k_trailer_bits = 256;
constexpr uint8_t k_countdown_from = 9;
constexpr uint8_t k_header_block_type = 0x01;
constexpr std::size_t k_header_padding_bytes = 171;

void Block(PulseTrain& tape, std::size_t pilot_bytes) {
  tape.RepeatByte(k_bits, k_pilot_byte, pilot_bytes);
  tape.Countdown(k_bits, k_countdown_from);
}

}  // namespace

void AppendCom64File(PulseTrain& tape, const Program& program) {
  Block(tape, k_header_pilot_bytes);
  tape.Byte(k_bits, k_header_block_type);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  tape.Byte(k_bits, 0x00);  // unused by the loader
  tape.Bytes(k_bits, program.name);
  tape.RepeatByte(k_bits, 0x20, k_header_padding_bytes);
  tape.ZeroBits(k_bits, k_trailer_bits);

  Block(tape, k_data_pilot_bytes);
  tape.Byte(k_bits, 0x00);  // unused by the loader
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
  tape.ZeroBits(k_bits, k_trailer_bits);
}

}  // namespace nastro::encode
