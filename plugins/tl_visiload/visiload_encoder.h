// Visiload chains piece by piece: the encoder writes a program with them, and tests build
// boots, speeds and loader patches from the same pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pulse_train.h"

namespace nastro::encode::visiload {

// The loader's speeds T1-T7: its CIA timer value, and the pulses of a 0 and a 1, in cycles.
struct Speed {
  uint16_t timer;
  uint32_t zero_cycles;
  uint32_t one_cycles;
};
inline constexpr Speed k_speeds[7] = {
    {0x1B6, 0x25 * 8, 0x48 * 8}, {0x1E6, 0x25 * 8, 0x4B * 8}, {0x1F8, 0x25 * 8, 0x54 * 8},
    {0x243, 0x30 * 8, 0x5D * 8}, {0x291, 0x37 * 8, 0x6B * 8}, {0x159, 0x1C * 8, 0x37 * 8},
    {0x222, 0x2D * 8, 0x5A * 8},
};

struct Framing {
  int speed = 2;  // T1..T7
  bool most_significant_first = true;
  uint8_t framing_bits = 1;
  uint8_t header_extra = 0;
};

// The loader variables a one-byte block changes the chain's settings through.
inline constexpr uint16_t k_bits_per_byte = 0x034B;
inline constexpr uint16_t k_header_bytes = 0x03A4;
inline constexpr uint16_t k_bit_order = 0x0347;
inline constexpr uint16_t k_pilot_next = 0x03BB;

inline constexpr std::size_t k_chain_pilot_bytes = 256;

class ChainWriter {
 public:
  ChainWriter(PulseTrain& tape, Framing framing) : m_tape(tape), m_framing(framing) {}

  // Pilot bytes (0) and the sync byte.
  void Pilot(std::size_t bytes);
  // A block: its header and its bytes (at least one).
  void Block(uint16_t start, std::span<const uint8_t> data);
  // A one-byte block at a loader variable; the blocks after follow what it sets (after
  // k_pilot_next, the next block gets a short pilot of its own).
  void Patch(uint16_t variable, uint8_t value);
  void Byte(uint8_t value);
  // 0-bits after the last block, as the stray pulses before a mastered chain's pause: no
  // header can start with them, so a reader knows the chain has ended. Long enough that
  // a recording whose last moments a codec drops still holds the whole chain.
  void Trailer();

 private:
  PulseTrain& m_tape;
  Framing m_framing;
  bool m_pilot_due = false;
};

// A boot file's 289 bytes of loader code, with the three fragments that give its settings.
std::vector<uint8_t> BootLoader(const Framing& framing);

}  // namespace nastro::encode::visiload
