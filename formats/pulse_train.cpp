/*
 * Builds a tape as a list of pulse lengths in PAL cycles: every multi-bit writer breaks its value
 * into bits and hands each bit to Bit, which appends exactly one pulse of the coding's zero or one
 * length. The order of calls is the order on tape, so a word's byte order is chosen by calling
 * WordLowFirst or WordHighFirst.
 */
#include "pulse_train.h"

#include <cmath>

#include "pulse_units.h"

namespace nastro::encode {

void PulseTrain::Gap(double seconds) {
  // The gap is one pulse rounded to the nearest cycle, for example 0.3 s × 985248 = 295574.4,
  // which gives 295574.
  Pulse(static_cast<uint32_t>(std::lround(seconds * k_clock_pal)));
}

void PulseTrain::Byte(const BitCoding& coding, uint8_t byte) {
  for (int i = 0; i < 8; ++i) {
    // When the most significant bit goes first, i = 0 picks bit 7. Least significant first, 0x02
    // goes out as 0,1,0,0,0,0,0,0.
    const int bit = coding.order == BitOrder::MostSignificantFirst ? 7 - i : i;
    Bit(coding, ((byte >> bit) & 1) != 0);
  }
}

void PulseTrain::Bytes(const BitCoding& coding, std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) Byte(coding, byte);
}

void PulseTrain::RepeatByte(const BitCoding& coding, uint8_t byte, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Byte(coding, byte);
}

void PulseTrain::WordLowFirst(const BitCoding& coding, uint16_t value) {
  Byte(coding, static_cast<uint8_t>(value & 0xFF));
  Byte(coding, static_cast<uint8_t>(value >> 8));
}

void PulseTrain::WordHighFirst(const BitCoding& coding, uint16_t value) {
  Byte(coding, static_cast<uint8_t>(value >> 8));
  Byte(coding, static_cast<uint8_t>(value & 0xFF));
}

void PulseTrain::Countdown(const BitCoding& coding, uint8_t from) {
  // A from of 0 writes nothing, and 9 writes nine bytes, 9 down to 1.
  for (uint8_t value = from; value != 0; --value) Byte(coding, value);
}

void PulseTrain::ZeroBits(const BitCoding& coding, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Bit(coding, false);
}

// An empty span gives 0.
uint8_t XorChecksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum ^= byte;
  return sum;
}

}  // namespace nastro::encode
