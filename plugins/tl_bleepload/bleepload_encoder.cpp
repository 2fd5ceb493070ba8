// "Bleepload": a leader of 1-bits, then numbered blocks, each behind its own pilot and
// naming the next block's pilot byte, then the trigger and a trailer of 1-bits.
#include <algorithm>
#include <vector>

#include "encode_error.h"
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("bleepload").bits;
constexpr std::size_t k_leader_ones = 2000;
constexpr std::size_t k_trailer_ones = 2040;
constexpr std::size_t k_pilot_bytes = 10;
constexpr uint8_t k_first_pilot = 0x0F;
constexpr std::size_t k_first_block_bytes = 64;
constexpr std::size_t k_block_bytes = 256;
constexpr double k_pause_seconds = 0.1;
// Dummy bytes after the data, as the mastering tool left them.
constexpr uint8_t k_dummy_bytes = 2;
// The trigger: where the enciphered part starts, the stretch to decipher and where to go.
// Its first byte reads 0, which is how a reader tells it from another block.
constexpr uint16_t k_cipher_start = 0xC000;
constexpr uint16_t k_cipher_end = 0xC100;

// Pilot bytes named from block to block: never 0 (which marks the trigger) or 0xFF.
uint8_t PilotAfter(std::size_t block) {
  return static_cast<uint8_t>(0x10 + (block * 0x35) % 0xE0);
}

void Ones(PulseTrain& tape, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) tape.Bit(k_bits, true);
}

}  // namespace

void AppendBleeploadFile(PulseTrain& tape, const Program& program) {
  // Blocks are whole: block 0 carries 64 bytes, every other block 256. A program too short
  // to be laid over them exactly comes back padded with zeros.
  std::vector<uint8_t> data = program.data;
  data.resize(std::max(data.size(), KnownFormat("bleepload").padded_below), 0x00);
  // Block 0 takes the first 64 bytes, the rest go in pages; the last page is moved back to
  // end with the program, loading some bytes twice.
  std::vector<std::size_t> offsets{0};
  for (std::size_t offset = k_first_block_bytes; offset < data.size(); offset += k_block_bytes) {
    offsets.push_back(std::min(offset, data.size() - k_block_bytes));
  }
  if (offsets.size() > 256) throw EncodeError("a Bleepload chain holds at most 256 blocks");

  Ones(tape, k_leader_ones);
  uint8_t pilot = k_first_pilot;
  for (std::size_t block = 0; block < offsets.size(); ++block) {
    const std::size_t size = block == 0 ? k_first_block_bytes : k_block_bytes;
    const std::span<const uint8_t> bytes(data.data() + offsets[block], size);
    const uint8_t next_pilot = PilotAfter(block);
    if (block != 0) tape.Gap(k_pause_seconds);
    tape.RepeatByte(k_bits, pilot, k_pilot_bytes);
    tape.Byte(k_bits, static_cast<uint8_t>(pilot ^ 0xFF));
    tape.Byte(k_bits, pilot);
    tape.Byte(k_bits, next_pilot);
    tape.Byte(k_bits, static_cast<uint8_t>(block));
    tape.WordLowFirst(k_bits, static_cast<uint16_t>(program.load_address + offsets[block]));
    tape.Bytes(k_bits, bytes);
    tape.Byte(k_bits, k_dummy_bytes);
    tape.RepeatByte(k_bits, 0x00, k_dummy_bytes);
    tape.Byte(k_bits, XorChecksum(bytes));
    tape.WordLowFirst(k_bits, program.load_address);
    pilot = next_pilot;
  }
  for (uint16_t word : {k_cipher_start, k_cipher_start, k_cipher_end, program.load_address}) {
    tape.WordLowFirst(k_bits, word);
  }
  Ones(tape, k_trailer_ones);
}

}  // namespace nastro::encode
