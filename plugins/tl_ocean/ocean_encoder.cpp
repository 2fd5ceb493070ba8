// "Ocean/Imagine", written as type F2: a pilot of 0 pulses, one 1, the byte $AA, then per
// page its memory-configuration flag, its number and its 256 bytes, and a trailer of 0
// pulses that the loader reads as the end mark, page $00. Bytes go least significant bit
// first. The loader fills whole pages, so the program is laid out on whole pages.
#include "encode_error.h"
#include "format_registry.h"

namespace nastro::encode {
namespace {

constexpr const BitCoding& k_bits = KnownFormat("ocean").bits;
constexpr std::size_t k_pilot_pulses = 4000;
constexpr std::size_t k_trailer_pulses = 1500;
constexpr uint8_t k_type_byte = 0xAA;
constexpr std::size_t k_page_size = 256;
// Pages under the I/O area are loaded with the ROMs and I/O banked out.
constexpr uint8_t k_first_io_page = 0xD0;
constexpr uint8_t k_last_io_page = 0xDF;

uint8_t PageAt(const Program& pages, std::size_t offset) {
  return static_cast<uint8_t>(static_cast<uint16_t>(pages.load_address + offset) >> 8);
}

}  // namespace

void AppendOceanFile(PulseTrain& tape, const Program& program) {
  const Program pages = program.WholePages();
  if (pages.data.empty()) throw EncodeError("an Ocean/Imagine tape holds whole pages, not none");
  for (std::size_t offset = 0; offset < pages.data.size(); offset += k_page_size) {
    if (PageAt(pages, offset) == 0) throw EncodeError("Ocean/Imagine tapes cannot load page $00");
  }
  tape.ZeroBits(k_bits, k_pilot_pulses);
  tape.Bit(k_bits, true);
  tape.Byte(k_bits, k_type_byte);
  for (std::size_t offset = 0; offset < pages.data.size(); offset += k_page_size) {
    const uint8_t page = PageAt(pages, offset);
    tape.Byte(k_bits, page >= k_first_io_page && page <= k_last_io_page ? 1 : 0);
    tape.Byte(k_bits, page);
    tape.Bytes(k_bits, std::span(pages.data).subspan(offset, k_page_size));
  }
  tape.ZeroBits(k_bits, k_trailer_pulses);
}

}  // namespace nastro::encode
