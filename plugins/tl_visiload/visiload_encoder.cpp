// "Visiload": a pilot and sync, then blocks one after another, each a header (end and
// start address, high bytes first) and its bytes, every byte framed by a 1-bit, then a trailer
// of 0-bits. No boot file is written: the plug-in reads such a chain with the loader's
// usual settings.
#include "visiload_encoder.h"

#include <algorithm>

#include "encode_error.h"
#include "format_registry.h"

namespace nastro::encode {
namespace visiload {
namespace {

constexpr uint8_t k_pilot_byte = 0x00;
constexpr uint8_t k_sync_byte = 0x16;
constexpr std::size_t k_patch_pilot_bytes = 8;
constexpr uint8_t k_header_filler = 0xAA;
constexpr std::size_t k_boot_size = 289;
constexpr uint8_t k_filler_opcode = 0xEA;  // NOP
constexpr uint8_t k_rol = 0x26;
constexpr uint8_t k_ror = 0x66;

}  // namespace

void ChainWriter::Byte(uint8_t value) {
  // Speeds are numbered T1..T7, so speed must be 1 to 7 to index the table from 0.
  const Speed& speed = k_speeds[m_framing.speed - 1];
  const BitCoding bits{speed.zero_cycles, speed.one_cycles,
                       m_framing.most_significant_first ? BitOrder::MostSignificantFirst
                                                        : BitOrder::LeastSignificantFirst};
  // Framing 1-bits come before the data bits. With the default of one, each byte is nine bits;
  // after a patch setting 10 bits a byte, two come first.
  for (int i = 0; i < m_framing.framing_bits; ++i) m_tape.Bit(bits, true);
  m_tape.Byte(bits, value);
}

void ChainWriter::Trailer() {
  constexpr std::size_t k_trailer_pulses = 256;
  for (std::size_t i = 0; i < k_trailer_pulses; ++i) {
    m_tape.Pulse(k_speeds[m_framing.speed - 1].zero_cycles);
  }
}

void ChainWriter::Pilot(std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) Byte(k_pilot_byte);
  Byte(k_sync_byte);
  // Clears the request a k_pilot_next patch set, so only the block right after that patch gets the
  // short pilot.
  m_pilot_due = false;
}

void ChainWriter::Block(uint16_t start, std::span<const uint8_t> data) {
  if (m_pilot_due) Pilot(k_patch_pilot_bytes);
  // The end address is one past the last byte and wraps at 64K, so start $FF00 with $200 bytes
  // gives end $0100.
  const auto end = static_cast<uint16_t>(start + data.size());
  for (int i = 0; i < m_framing.header_extra; ++i) Byte(k_header_filler);
  // The header is written high byte first, end then start. A block at $0801 of $1000 bytes is
  // written as $18 $01 $08 $01.
  for (const int part : {end >> 8, end & 0xFF, start >> 8, start & 0xFF}) {
    Byte(static_cast<uint8_t>(part));
  }
  for (const uint8_t value : data) Byte(value);
}

void ChainWriter::Patch(uint16_t variable, uint8_t value) {
  const uint8_t data[] = {value};
  // The patch block itself is written in the settings before it; only later blocks follow the new
  // value.
  Block(variable, data);
  switch (variable) {
    case k_bits_per_byte:
      // Here value is bits per byte, so 10 gives 2 framing bits.
      m_framing.framing_bits = static_cast<uint8_t>(value - 8);
      break;
    case k_header_bytes:
      m_framing.header_extra = static_cast<uint8_t>(value - 3);
      break;
    case k_bit_order:
      m_framing.most_significant_first = value == k_rol;
      break;
    case k_pilot_next:
      m_pilot_due = true;
      break;
    default:
      break;
  }
}

std::vector<uint8_t> BootLoader(const Framing& framing) {
  // Filler everywhere keeps the three fragments as the only settings in the boot.
  std::vector<uint8_t> boot(k_boot_size, k_filler_opcode);
  const uint16_t timer = k_speeds[framing.speed - 1].timer;
  const std::vector<uint8_t> fragments[] = {
      {0xAD, 0x0D, 0xDD, 0x4A, 0x2C, 0x0D, 0xDC, framing.most_significant_first ? k_rol : k_ror,
       0xFC, 0x60, 0xA2, static_cast<uint8_t>(8 + framing.framing_bits)},
      {0xA0, static_cast<uint8_t>(framing.header_extra + 3), 0x20, 0x80, 0x03, 0x99, 0xAC, 0x00,
       0x88, 0x10},
      {0xA9, static_cast<uint8_t>(timer & 0xFF), 0x8D, 0x04, 0xDD, 0xA9,
       static_cast<uint8_t>(timer >> 8), 0x8D, 0x05, 0xDD},
  };
  // The fragments start at offsets 16, 68 and 118, each 40 bytes after the last one's end, and the
  // last ends at 128, within the 289 bytes.
  std::size_t at = 16;
  for (const std::vector<uint8_t>& fragment : fragments) {
    std::copy(fragment.begin(), fragment.end(), boot.begin() + static_cast<std::ptrdiff_t>(at));
    at += fragment.size() + 40;
  }
  return boot;
}

}  // namespace visiload

void AppendVisiloadFile(PulseTrain& tape, const Program& program) {
  constexpr std::size_t k_block_bytes = 0x1000;
  constexpr uint8_t k_loader_page = 0x03;
  // A block loading to page $03 would be read back as a patch.
  if ((program.load_address >> 8) == k_loader_page) {
    throw EncodeError("Visiload's loader lives at $0300-$03FF: a program cannot load there");
  }
  visiload::ChainWriter chain(tape, visiload::Framing{});
  chain.Pilot(visiload::k_chain_pilot_bytes);
  std::size_t offset = 0;
  while (offset < program.data.size()) {
    std::size_t size = std::min(k_block_bytes, program.data.size() - offset);
    // A block loading to the loader's page would be taken for a patch: the block before
    // takes those bytes too.
    while (offset + size < program.data.size() &&
           (static_cast<uint16_t>(program.load_address + offset + size) >> 8) == k_loader_page) {
      // This grows the block until the next one starts past page $03. For a load at $F300 of $2000
      // bytes, the first block would end at $0300 after the wrap, so it takes $1100 bytes and the
      // next block starts at $0400.
      ++size;
    }
    chain.Block(static_cast<uint16_t>(program.load_address + offset),
                std::span(program.data).subspan(offset, size));
    offset += size;
  }
  // The trailer's 0-bits close the chain, so a reader sees no further header.
  chain.Trailer();
}

}  // namespace nastro::encode
