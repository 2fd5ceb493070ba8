// What a Visiload boot file says about the chain after it. The boot is a standard-format
// file whose data block is 289 bytes of the loader's code; three fragments of that code
// hold the settings: the bit reader (ROL or ROR: the bit order) and the bits per byte
// after it, the header reader's count of bytes, and the CIA timer value (the speed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framing.h"

namespace tl_visiload {

inline constexpr std::size_t k_boot_bytes = 289;

struct BootSettings {
  Framing framing;
  int speed = k_usual_speed;  // 1..7
  bool order_found = false;
  bool header_found = false;
  bool speed_found = false;
  [[nodiscard]] bool all_found() const noexcept {
    return order_found && header_found && speed_found;
  }
};

// Reads the settings out of the boot's bytes; each one not found keeps its usual value.
BootSettings ReadBootSettings(const uint8_t (&bytes)[k_boot_bytes]) noexcept;

}  // namespace tl_visiload
