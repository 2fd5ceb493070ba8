// "Novaload": a pilot of short pulses, one long pulse, $AA, then a standard file's header
// (name length, name, load address - 256, end address, length + 256) and its data in
// sub-blocks of up to 256 bytes, each behind the sum of every byte before it, and the sum
// of all at the end; then a trailing tone of short pulses.
#include "novaload_encoder.h"

#include <algorithm>

#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("novaload").bits;
// Short of 3000 pulses: Ocean/Imagine's loaders lead in the same way, with longer pilots.
constexpr std::size_t k_pilot_pulses = 2500;
constexpr std::size_t k_trailer_pulses = 2000;
constexpr uint8_t k_sync_byte = 0xAA;
constexpr uint8_t k_special_marker = 0x55;
constexpr uint16_t k_field_offset = 256;
constexpr std::size_t k_sub_block = 256;
constexpr uint8_t k_space = 0x20;

void LeadIn(PulseTrain& tape) {
  tape.ZeroBits(k_bits, k_pilot_pulses);
  tape.Bit(k_bits, true);
  tape.Byte(k_bits, k_sync_byte);
}

void PushWord(std::vector<uint8_t>& bytes, uint16_t word) {
  bytes.push_back(static_cast<uint8_t>(word & 0xFF));
  bytes.push_back(static_cast<uint8_t>(word >> 8));
}

}  // namespace

uint8_t NovaloadSum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

void AppendNovaloadFile(PulseTrain& tape, const Program& program) {
  // The name without the padding a C64 adds.
  std::size_t name_length = program.name.size();
  while (name_length > 0 && program.name[name_length - 1] == k_space) --name_length;
  std::vector<uint8_t> stream;
  stream.push_back(static_cast<uint8_t>(name_length));
  stream.insert(stream.end(), program.name.begin(),
                program.name.begin() + static_cast<std::ptrdiff_t>(name_length));
  PushWord(stream, static_cast<uint16_t>(program.load_address - k_field_offset));
  PushWord(stream, program.end_address());
  PushWord(stream, static_cast<uint16_t>(program.data.size() + k_field_offset));
  uint8_t sum = NovaloadSum(stream);
  for (std::size_t offset = 0; offset < program.data.size(); offset += k_sub_block) {
    stream.push_back(sum);
    sum = static_cast<uint8_t>(sum + sum);
    const std::size_t end = std::min(program.data.size(), offset + k_sub_block);
    const auto first = program.data.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = program.data.begin() + static_cast<std::ptrdiff_t>(end);
    stream.insert(stream.end(), first, last);
    sum = static_cast<uint8_t>(sum + NovaloadSum(std::span(first, last)));
  }
  stream.push_back(sum);

  LeadIn(tape);
  tape.Bytes(k_bits, stream);
  tape.ZeroBits(k_bits, k_trailer_pulses);
}

void AppendNovaloadSpecialChain(PulseTrain& tape, std::span<const NovaloadPage> pages) {
  LeadIn(tape);
  tape.Byte(k_bits, k_special_marker);
  for (const NovaloadPage& page : pages) {
    tape.Byte(k_bits, page.number);
    tape.Bytes(k_bits, page.bytes);
    tape.Byte(k_bits, static_cast<uint8_t>(page.number + NovaloadSum(page.bytes)));
  }
  tape.ZeroBits(k_bits, k_trailer_pulses);
}

}  // namespace nastro::encode
