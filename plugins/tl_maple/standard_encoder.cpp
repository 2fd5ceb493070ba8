// The standard Commodore ROM format: every block recorded twice, bytes framed by pulse
// pairs with a parity bit.
#include "standard_encoder.h"

namespace nastro::encode {
namespace standard {
namespace {

// Set on each countdown byte of a first copy only, so count 9 gives 0x89 there and 0x09 in the
// repeat.
constexpr uint8_t k_first_copy_flag = 0x80;
constexpr std::size_t k_name_offset = 5;
constexpr uint8_t k_padding = 0x20;

void Pair(PulseTrain& tape, uint32_t first, uint32_t second) {
  tape.Pulse(first);
  tape.Pulse(second);
}

void DataBit(PulseTrain& tape, bool one) {
  if (one) {
    Pair(tape, k_medium_cycles, k_short_cycles);
  } else {
    Pair(tape, k_short_cycles, k_medium_cycles);
  }
}

}  // namespace

void Leader(PulseTrain& tape, std::size_t short_pulses) {
  for (std::size_t i = 0; i < short_pulses; ++i) tape.Pulse(k_short_cycles);
}

void Byte(PulseTrain& tape, uint8_t value) {
  Pair(tape, k_long_cycles, k_medium_cycles);
  // Starts true and flips on every 1 bit: for 0x03, two ones flip it twice, so the check bit
  // written is 1.
  bool check = true;
  for (int bit = 0; bit < 8; ++bit) {
    const bool one = ((value >> bit) & 1) != 0;
    DataBit(tape, one);
    check = check != one;
  }
  DataBit(tape, check);
}

void EndMarker(PulseTrain& tape) {
  Pair(tape, k_long_cycles, k_short_cycles);
}

void BlockCopy(PulseTrain& tape, std::span<const uint8_t> payload, bool repeat,
               uint8_t countdown_from) {
  const uint8_t flag = repeat ? 0 : k_first_copy_flag;
  // Stops before zero, so countdown_from 9 writes the nine bytes 9..1 and countdown_from 0 writes
  // none.
  for (uint8_t count = countdown_from; count != 0; --count) {
    Byte(tape, static_cast<uint8_t>(flag | count));
  }
  for (uint8_t value : payload) Byte(tape, value);
  // The checksum covers the payload alone, not the countdown bytes.
  Byte(tape, XorChecksum(payload));
  EndMarker(tape);
}

std::vector<uint8_t> HeaderPayload(uint8_t type, uint16_t start, uint16_t end,
                                   const TapeName& name) {
  // Every byte past the name keeps the padding; the name must fit in the 187 bytes after
  // k_name_offset, or the writes run past the vector.
  std::vector<uint8_t> payload(k_header_length, k_padding);
  payload[0] = type;
  // Addresses are stored low byte first.
  payload[1] = static_cast<uint8_t>(start & 0xFF);
  payload[2] = static_cast<uint8_t>(start >> 8);
  payload[3] = static_cast<uint8_t>(end & 0xFF);
  payload[4] = static_cast<uint8_t>(end >> 8);
  for (std::size_t i = 0; i < name.size(); ++i) payload[k_name_offset + i] = name[i];
  return payload;
}

void AppendFile(PulseTrain& tape, const Program& program, uint8_t type) {
  AppendFileWithHeader(
      tape, HeaderPayload(type, program.load_address, program.end_address(), program.name),
      program);
}

void AppendFileWithHeader(PulseTrain& tape, std::span<const uint8_t> header,
                          const Program& program) {
  // Each block's first copy is written before its repeat, the repeat after only k_repeat_leader
  // short pulses.
  Leader(tape, k_header_leader);
  BlockCopy(tape, header, false);
  Leader(tape, k_repeat_leader);
  BlockCopy(tape, header, true);
  Leader(tape, k_after_header_repeat);
  // The pause separates the header's two copies from the data block's leader.
  tape.Gap(k_pause_seconds);

  Leader(tape, k_data_leader);
  BlockCopy(tape, program.data, false);
  Leader(tape, k_repeat_leader);
  BlockCopy(tape, program.data, true);
  Leader(tape, k_trailer);
}

}  // namespace standard

// Writes the header with the default type, k_type_program.
void AppendStandardFile(PulseTrain& tape, const Program& program) {
  standard::AppendFile(tape, program);
}

}  // namespace nastro::encode
