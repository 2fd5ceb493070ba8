// "Freeload": a pilot of 0x40 bytes, the sync byte 0x5A, load and end address (low byte
// first, the end exclusive), the data and the XOR of the data, bits most significant
// first; nothing after the checkbyte but a pause, which also keeps the last file's last
// pulses clear of whatever ends the recording (a codec's trimmed tail).
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("freeload").bits;
constexpr std::size_t k_pilot_bytes = 128;
constexpr uint8_t k_pilot = 0x40;
constexpr uint8_t k_sync = 0x5A;
constexpr double k_pause_seconds = 0.1;

}  // namespace

void AppendFreeloadFile(PulseTrain& tape, const Program& program) {
  tape.RepeatByte(k_bits, k_pilot, k_pilot_bytes);
  tape.Byte(k_bits, k_sync);
  tape.WordLowFirst(k_bits, program.load_address);
  tape.WordLowFirst(k_bits, program.end_address());
  tape.Bytes(k_bits, program.data);
  tape.Byte(k_bits, XorChecksum(program.data));
  tape.Gap(k_pause_seconds);
}

}  // namespace nastro::encode
