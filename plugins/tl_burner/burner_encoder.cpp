// Burner tapes as Mastertronic's mastering left them: a standard-format boot whose header
// block carries the loader enciphered (and in it the bit order, pilot and sync byte), then
// each file as one block of pilot bytes, the sync byte, its addresses and its bytes.
#include <array>
#include <cstdint>
#include <vector>

#include "format_registry.h"
#include "standard_encoder.h"

namespace nastro::encode {
namespace {

constexpr BitCoding k_coding = KnownFormat("burner").bits;
// Settings of nastro's own Burner tapes: any pilot and sync do, the boot says which.
constexpr uint8_t k_pilot = 0xE3;
constexpr uint8_t k_sync = 0xA5;
constexpr std::size_t k_pilot_bytes = 95;
constexpr double k_pause_seconds = 0.5;

// Where the loader keeps its settings in the header block, and what enciphers it.
constexpr uint8_t k_key = 0x59;
constexpr std::size_t k_shift_at = 0x83;
constexpr std::size_t k_pilot_at = 0x88;
constexpr std::size_t k_sync_at = 0x93;
constexpr uint8_t k_rol = 0x26;  // bits most significant first
constexpr uint8_t k_ror = 0x66;
constexpr uint8_t k_nop = 0xEA;  // the rest of the loader, as far as nastro writes it

// 10 SYS2061, and a return.
constexpr std::array<uint8_t, 13> k_boot_program{0x0B, 0x08, 0x0A, 0x00, 0x9E, 0x32, 0x30,
                                                 0x36, 0x31, 0x00, 0x00, 0x00, 0x60};

void AppendBoot(PulseTrain& tape, const TapeName& name) {
  Program boot;
  boot.name = name;
  boot.data.assign(k_boot_program.begin(), k_boot_program.end());
  std::vector<uint8_t> header = standard::HeaderPayload(standard::k_type_program, boot.load_address,
                                                        boot.end_address(), boot.name);
  constexpr std::size_t k_padding_from = 21;
  for (std::size_t i = k_padding_from; i < header.size(); ++i) header[i] = k_nop ^ k_key;
  const bool msb_first = k_coding.order == BitOrder::MostSignificantFirst;
  header[k_shift_at] = (msb_first ? k_rol : k_ror) ^ k_key;
  header[k_pilot_at] = k_pilot ^ k_key;
  header[k_sync_at] = k_sync ^ k_key;
  standard::AppendFileWithHeader(tape, header, boot);
}

}  // namespace

void AppendBurnerFile(PulseTrain& tape, const Program& program) {
  // A Burner tape opens with its boot; the files after it share its settings.
  if (tape.cycles().empty()) AppendBoot(tape, program.name);
  tape.RepeatByte(k_coding, k_pilot, k_pilot_bytes);
  tape.Byte(k_coding, k_sync);
  tape.WordLowFirst(k_coding, program.load_address);
  tape.WordLowFirst(k_coding, program.end_address());
  tape.Bytes(k_coding, program.data);
  tape.Gap(k_pause_seconds);
}

}  // namespace nastro::encode
