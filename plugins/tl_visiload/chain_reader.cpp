/*
 * Reads bits, framed bytes, the pilot-and-sync hunt and block headers from pulses taken through
 * TakePulse, judging each pulse by three bounds that Tune derives from a pilot's mean pulse
 * lengths. Tune has to run before any read: all three bounds start at 0, and until then every
 * positive pulse exceeds m_longest and reads as an error. Byte builds on Bit, and HuntSync and
 * Header build on both.
 */
#include "chain_reader.h"

#include <cmath>

#include "plugin_record.h"
#include "pulse_feed.h"

namespace tl_visiload {
namespace {

// Bounds of a bit's pulse, against the pilot's: well below its 0, and past the over-long
// 1-bits some headers hold (up to a third longer than the pilot's).
constexpr double k_shortest_share = 0.45;
constexpr double k_longest_share = 1.9;

constexpr uint8_t k_pilot_byte = 0x00;
constexpr uint8_t k_sync_byte = 0x16;

// The bits of a byte as sent: framing 1-bits, then the byte in the chain's order, first
// bit highest in the result.
uint64_t FramedBits(const Framing& framing, uint8_t byte) noexcept {
  uint64_t bits = 0;
  for (int i = 0; i < framing.framing_bits; ++i) bits = (bits << 1) | 1U;
  for (int i = 0; i < 8; ++i) {
    const int bit = framing.most_significant_first ? 7 - i : i;
    bits = (bits << 1) | static_cast<uint64_t>((byte >> bit) & 1);
  }
  return bits;
}

}  // namespace

void ChainReader::Tune(double short_mean, double long_mean) noexcept {
  // With a short mean of 100 and a long mean of 200, the threshold is 150, the shortest bound is
  // floor(45) = 45 and the longest bound is ceil(380) = 380.
  m_threshold = static_cast<int32_t>(std::lround((short_mean + long_mean) / 2));
  m_shortest = static_cast<int32_t>(std::floor(short_mean * k_shortest_share));
  m_longest = static_cast<int32_t>(std::ceil(long_mean * k_longest_share));
}

int ChainReader::Bit(Check check) noexcept {
  const int32_t pulse = TakePulse();
  // A non-positive pulse, or one past the longest bound, is never a bit, whatever the check.
  if (pulse <= 0 || pulse > m_longest) return -1;
  if (check == Check::Header && pulse < m_shortest) return -1;
  return pulse > m_threshold ? 1 : 0;
}

bool ChainReader::Byte(const Framing& framing, uint8_t& value, Check check) noexcept {
  for (int i = 0; i < framing.framing_bits; ++i) {
    const int bit = Bit(check);
    if (bit < 0 || (check == Check::Header && bit != 1)) return false;
  }
  value = 0;
  for (int i = 0; i < 8; ++i) {
    const int bit = Bit(check);
    if (bit < 0) return false;
    // When the least significant bit comes first, each bit enters at bit 7 and the earlier bits
    // move down, so after eight bits the first bit sent sits at bit 0.
    value = framing.most_significant_first ? static_cast<uint8_t>((value << 1) | bit)
                                           : static_cast<uint8_t>((bit << 7) | (value >> 1));
  }
  return true;
}

ChainReader::Hunt ChainReader::HuntSync(const Framing& framing, int64_t pulse_budget) noexcept {
  const int frame = 8 + framing.framing_bits;
  // With one framing bit, the frame is 9 bits: the pilot byte framed is 0x100 and the sync byte
  // framed most significant first is 0x116, so the hunt wants those 18 bits.
  const uint64_t wanted =
      (FramedBits(framing, k_pilot_byte) << frame) | FramedBits(framing, k_sync_byte);
  const uint64_t mask = (uint64_t{1} << (2 * frame)) - 1;
  uint64_t window = 0;
  int good_bits = 0;
  for (int64_t read = 1;; ++read) {
    const int bit = Bit(Check::Header);
    if (bit < 0) {
      // A bad pulse does not clear the window, but resetting the count means a match needs 2 *
      // frame good bits in a row.
      good_bits = 0;
    } else {
      window = (window << 1) | static_cast<uint64_t>(bit);
      ++good_bits;
    }
    // The match is tested before the budget and the stop, so the bit that completes the sync is
    // never followed by a stop question.
    if (good_bits >= 2 * frame && (window & mask) == wanted) return Hunt::Found;
    if (read >= pulse_budget) return Hunt::GaveUp;
    if (plugindef::HostSaysStop()) return Hunt::Stopped;
  }
}

bool ChainReader::Header(const Framing& framing, uint16_t& start, uint16_t& end) noexcept {
  uint8_t byte = 0;
  for (int i = 0; i < framing.header_extra; ++i) {
    if (!Byte(framing, byte, Check::Header)) return false;
  }
  uint8_t address[4] = {};
  for (uint8_t& part : address) {
    if (!Byte(framing, part, Check::Header)) return false;
  }
  end = static_cast<uint16_t>((address[0] << 8) | address[1]);
  start = static_cast<uint16_t>((address[2] << 8) | address[3]);
  return true;
}

}  // namespace tl_visiload
