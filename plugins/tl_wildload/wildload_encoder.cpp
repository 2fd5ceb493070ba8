// "Wildload": a pilot of $A0 bytes, the sync $0A ... $01, then the program in blocks of a
// page from its lowest address up, each as its last address and size, a byte of no use,
// its bytes from the last address down XOR-ed with their addresses' low bytes, and the
// XOR of the bytes as stored; then the block of address and size $0000 that ends the
// chain, the loader's 7 last pulses and a pause. Bytes go least significant bit first.
#include <algorithm>

#include "encode_error.h"
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("wildload").bits;
constexpr std::size_t k_pilot_bytes = 256;
constexpr uint8_t k_wildload_pilot_byte = 0xA0;
constexpr uint8_t k_sync_from = 0x0A;
constexpr std::size_t k_block_size = 256;
constexpr std::size_t k_stop_block_bytes = 5;
constexpr std::size_t k_stop_block_tail = 7;

}  // namespace

void AppendWildloadFile(PulseTrain& tape, const Program& program) {
  if (program.data.empty()) throw EncodeError("a Wildload block holds at least one byte");
  if (program.load_address + program.data.size() > 0x10000) {
    throw EncodeError("Wildload blocks cannot run past $FFFF");
  }
  tape.RepeatByte(k_bits, k_wildload_pilot_byte, k_pilot_bytes);
  tape.Countdown(k_bits, k_sync_from);
  for (std::size_t offset = 0; offset < program.data.size(); offset += k_block_size) {
    const std::size_t size = std::min(k_block_size, program.data.size() - offset);
    const auto last = static_cast<uint16_t>(program.load_address + offset + size - 1);
    tape.WordLowFirst(k_bits, last);
    tape.WordLowFirst(k_bits, static_cast<uint16_t>(size));
    tape.Byte(k_bits, 0);
    uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto address = static_cast<uint16_t>(last - i);
      const uint8_t stored = program.data[offset + size - 1 - i];
      tape.Byte(k_bits, static_cast<uint8_t>(stored ^ (address & 0xFF)));
      sum = static_cast<uint8_t>(sum ^ stored);
    }
    tape.Byte(k_bits, sum);
  }
  tape.RepeatByte(k_bits, 0, k_stop_block_bytes);
  tape.ZeroBits(k_bits, k_stop_block_tail);
  // No trailer tone follows: the pause keeps the last block clear of the recording's end,
  // which an audio codec may trim.
  tape.Gap(k_gap_between_files_seconds);
}

}  // namespace nastro::encode
