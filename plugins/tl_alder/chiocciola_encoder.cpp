// "Caricamento chiocciola". nastro's loader holds the addresses where the real loader keeps
// them and NOP filler elsewhere: it decodes, but it is not a working C64 program.
#include "chiocciola_encoder.h"

#include "encode_error.h"
#include "format_registry.h"
#include "standard_encoder.h"

namespace nastro::encode {
namespace {

// The bit coding comes from the format registry's "chiocciola" row, the same row that gives the
// decoder its threshold and bit order.
constexpr const BitCoding& k_bits = KnownFormat("chiocciola").bits;
constexpr uint8_t k_nop = 0xEA;
// Zero-based positions within the loader: index 4 is the 5th byte, and 75, 82, 89 and 93 are the
// 76th, 83rd, 90th and 94th.
constexpr std::size_t k_mode_index = 4;
constexpr std::size_t k_start_low_index = 75;
constexpr std::size_t k_end_high_index = 82;
constexpr std::size_t k_end_low_index = 89;
constexpr std::size_t k_start_high_index = 93;

constexpr std::size_t k_pilot_bytes = 512;
constexpr uint8_t k_countdown_from = 16;
// Written after the countdown and before the data; the decoder reads it and drops it.
constexpr uint8_t k_spare_byte = 0x00;
constexpr std::size_t k_trailer_bits = 256;

}  // namespace

// A 114-byte loader (0x032C - 0x02BA) of NOPs. In BasicStart mode the start bytes stay NOP.
// Example: start 0x0801 and end 0x0833 give [75]=0x01, [93]=0x08, [82]=0x08, [89]=0x33.
std::vector<uint8_t> ChiocciolaLoader(ChiocciolaMode mode, uint16_t start, uint16_t end) {
  std::vector<uint8_t> loader(k_chiocciola_loader_end - k_chiocciola_loader_start, k_nop);
  loader[k_mode_index] = static_cast<uint8_t>(mode);
  if (mode == ChiocciolaMode::AddressInLoader) {
    loader[k_start_low_index] = static_cast<uint8_t>(start & 0xFF);
    loader[k_start_high_index] = static_cast<uint8_t>(start >> 8);
  }
  loader[k_end_high_index] = static_cast<uint8_t>(end >> 8);
  loader[k_end_low_index] = static_cast<uint8_t>(end & 0xFF);
  return loader;
}

void AppendChiocciolaFile(PulseTrain& tape, const Program& program, ChiocciolaMode mode) {
  // A BasicStart loader carries no start address, so any program not loading at 0x0801 could not
  // be described.
  if (mode == ChiocciolaMode::BasicStart && program.load_address != k_chiocciola_basic_start) {
    throw EncodeError("a chiocciola loader in BASIC-start mode can only load at $0801");
  }
  // The loader takes the program's name, which is the name the standard header reports.
  const Program loader{k_chiocciola_loader_start,
                       ChiocciolaLoader(mode, program.load_address, program.end_address()),
                       program.name};
  standard::AppendFile(tape, loader);

  tape.RepeatByte(k_bits, k_pilot_byte, k_pilot_bytes);
  tape.Countdown(k_bits, k_countdown_from);
  tape.Byte(k_bits, k_spare_byte);
  tape.Bytes(k_bits, program.data);
  tape.ZeroBits(k_bits, k_trailer_bits);
}

void AppendChiocciolaFile(PulseTrain& tape, const Program& program) {
  AppendChiocciolaFile(tape, program, ChiocciolaMode::AddressInLoader);
}

}  // namespace nastro::encode
