// What a Burner loader is set up with: the bit order, the pilot byte and the sync byte,
// which vary from tape to tape and sit enciphered in the boot's header block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_block.h"

namespace tl_burner {

struct Settings {
  bool msb_first = true;
  uint8_t pilot = 0;
  uint8_t sync = 0;
  // The Mastertronic variant: three more bytes after the data (an end-of-files marker
  // and an execution address).
  bool variant = false;
};

// The loader in the header block is XOR-ed with this value.
inline constexpr uint8_t k_key = 0x59;
// The bit reader's shift: ROL takes bits most significant first, ROR least.
inline constexpr uint8_t k_rol = 0x26;
inline constexpr uint8_t k_ror = 0x66;

// Where each layout keeps its shift opcode, pilot and sync byte in the header block.
struct Layout {
  std::size_t shift;
  std::size_t pilot;
  std::size_t sync;
  bool variant;
};
inline constexpr Layout k_layouts[] = {
    {0x83, 0x88, 0x93, false},  // Burner
    {0x82, 0x87, 0x92, true},   // Mastertronic variant, first kind
    {0x84, 0x89, 0x94, true},   // and second kind
};

// The settings a boot's header block holds; false when it holds no Burner loader.
inline bool SettingsFromHeader(const uint8_t (&block)[plugindef::k_header_block_length],
                               Settings& settings) noexcept {
  for (const Layout& layout : k_layouts) {
    const auto shift = static_cast<uint8_t>(block[layout.shift] ^ k_key);
    if (shift != k_rol && shift != k_ror) continue;
    settings.msb_first = shift == k_rol;
    settings.pilot = static_cast<uint8_t>(block[layout.pilot] ^ k_key);
    settings.sync = static_cast<uint8_t>(block[layout.sync] ^ k_key);
    settings.variant = layout.variant;
    return settings.pilot != settings.sync;
  }
  return false;
}

}  // namespace tl_burner
