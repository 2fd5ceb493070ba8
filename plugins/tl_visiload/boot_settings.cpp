#include "boot_settings.h"

namespace tl_visiload {
namespace {

constexpr int k_any = -1;

// Finds a byte pattern (k_any matches every byte); returns its offset or -1.
template <std::size_t N>
int Find(const uint8_t (&bytes)[k_boot_bytes], const int (&pattern)[N]) noexcept {
  for (std::size_t at = 0; at + N <= k_boot_bytes; ++at) {
    bool same = true;
    for (std::size_t i = 0; i < N && same; ++i) {
      same = pattern[i] == k_any || pattern[i] == bytes[at + i];
    }
    if (same) return static_cast<int>(at);
  }
  return -1;
}

constexpr uint8_t k_rol_zero_page = 0x26;
constexpr uint8_t k_ror_zero_page = 0x66;

}  // namespace

BootSettings ReadBootSettings(const uint8_t (&bytes)[k_boot_bytes]) noexcept {
  BootSettings settings;
  // LDA $DD0D / LSR / BIT $DC0D / ROL or ROR $FC / RTS / LDX #bits
  constexpr int k_bit_reader[] = {0xAD, 0x0D,  0xDD, 0x4A, 0x2C, 0x0D,
                                  0xDC, k_any, 0xFC, 0x60, 0xA2, k_any};
  if (const int at = Find(bytes, k_bit_reader); at >= 0) {
    const uint8_t shift = bytes[at + 7];
    const int bits = bytes[at + 11] - 8;
    if ((shift == k_rol_zero_page || shift == k_ror_zero_page) && IsFramingBits(bits)) {
      settings.framing.most_significant_first = shift == k_rol_zero_page;
      settings.framing.framing_bits = static_cast<uint8_t>(bits);
      settings.order_found = true;
    }
  }
  // LDY #count / JSR $03xx / STA $00AC,Y / DEY / BPL
  constexpr int k_header_reader[] = {0xA0, k_any, 0x20, k_any, 0x03, 0x99, 0xAC, 0x00, 0x88, 0x10};
  if (const int at = Find(bytes, k_header_reader); at >= 0 && bytes[at + 1] >= 3) {
    settings.framing.header_extra = static_cast<uint8_t>(bytes[at + 1] - 3);
    settings.header_found = true;
  }
  // LDA #low / STA $DD04 / LDA #high / STA $DD05
  constexpr int k_timer_setup[] = {0xA9, k_any, 0x8D, 0x04, 0xDD, 0xA9, k_any, 0x8D, 0x05, 0xDD};
  if (const int at = Find(bytes, k_timer_setup); at >= 0) {
    const auto timer = static_cast<uint16_t>(bytes[at + 1] | (bytes[at + 6] << 8));
    for (int speed = 1; speed <= 7; ++speed) {
      if (k_speed_timers[speed - 1] == timer) settings.speed = speed;
    }
    settings.speed_found = true;
  }
  return settings;
}

}  // namespace tl_visiload
