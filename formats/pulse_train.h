// PulseTrain: a tape being written, as pulse lengths in PAL CPU cycles, plus the bit and
// byte writers that the formats share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nastro::encode {

enum class BitOrder : uint8_t { MostSignificantFirst, LeastSignificantFirst };

// How one format sends bits: the pulse length of a 0 and of a 1, and the bit order.
struct BitCoding {
  uint32_t zero_cycles;
  uint32_t one_cycles;
  BitOrder order;
};

inline constexpr uint8_t k_pilot_byte = 0x02;
inline constexpr double k_gap_between_files_seconds = 0.3;

class PulseTrain {
 public:
  void Pulse(uint32_t cycles) { m_cycles.push_back(cycles); }
  // Silence, written as one long pulse: what a TAP file stores for a pause.
  void Gap(double seconds);

  void Bit(const BitCoding& coding, bool one) {
    Pulse(one ? coding.one_cycles : coding.zero_cycles);
  }
  void Byte(const BitCoding& coding, uint8_t byte);
  void Bytes(const BitCoding& coding, std::span<const uint8_t> bytes);
  void RepeatByte(const BitCoding& coding, uint8_t byte, std::size_t count);
  // 16-bit values: addresses go low byte first on every format; some formats store
  // other values high byte first.
  void WordLowFirst(const BitCoding& coding, uint16_t value);
  void WordHighFirst(const BitCoding& coding, uint16_t value);
  // A countdown from..1, as the countdown-synced formats put after their pilot.
  void Countdown(const BitCoding& coding, uint8_t from);
  void ZeroBits(const BitCoding& coding, std::size_t count);

  [[nodiscard]] const std::vector<uint32_t>& cycles() const { return m_cycles; }
  std::vector<uint32_t> Take() { return std::move(m_cycles); }

 private:
  std::vector<uint32_t> m_cycles;
};

// XOR of all bytes, the checksum of the formats that have one.
uint8_t XorChecksum(std::span<const uint8_t> bytes);

}  // namespace nastro::encode
