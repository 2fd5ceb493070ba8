/*
 * Reads Bleepload blocks pulse by pulse. BitReader turns each pulse into a bit and remembers a
 * zero pulse as the tape's end. HuntSync slides a 64-bit window over those bits until its last
 * seven bytes form a pilot run and its sync, and then ReadHead and ReadData take one block through
 * the same reader. TriggerFollows reads eight pulses outside any reader and hands them to the next
 * hunt as lead bits. ReadHead must come before ReadData, since it rearms the end flag and sets the
 * layout and size that ReadData uses.
 */
#include "bleep_blocks.h"

#include "plugin_record.h"

namespace tl_bleepload {
namespace {

using plugindef::HostSaysStop;
using plugindef::NextPulse;

constexpr int k_pilot_bytes_needed = 5;
// Five pilot bytes, the inverted byte and the last pilot byte make 56 bits; the window is not
// tested before that many bits are in.
constexpr int k_sync_bits = (k_pilot_bytes_needed + 2) * 8;
// A leader is a long run of 1-bits; its first pulses are often lost to the motor.
constexpr uint32_t k_leader_ones = 256;
// The pilot after a leader: a few bytes, rarely more than this.
constexpr uint64_t k_pilot_reach_bits = uint64_t{64} * 8;

uint8_t ByteAt(uint64_t window, int index_from_last) noexcept {
  return static_cast<uint8_t>(window >> (8 * index_from_last));
}

bool IsSync(uint64_t window, int wanted_pilot) noexcept {
  const uint8_t pilot = ByteAt(window, 0);
  // For pilot 0x5A the bytes, oldest first, must read 5A 5A 5A 5A 5A A5 5A.
  if (wanted_pilot >= 0 ? pilot != wanted_pilot : pilot == 0x00 || pilot == 0xFF) return false;
  if (ByteAt(window, 1) != static_cast<uint8_t>(pilot ^ 0xFF)) return false;
  for (int i = 2; i < 2 + k_pilot_bytes_needed; ++i) {
    if (ByteAt(window, i) != pilot) return false;
  }
  return true;
}

}  // namespace

uint8_t BitReader::Bit() noexcept {
  const int32_t pulse = NextPulse();
  if (pulse == 0) m_ended = true;
  return pulse > k_threshold ? 1 : 0;
}

uint8_t BitReader::Byte() noexcept {
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>((byte << 1) | Bit());
  return byte;
}

uint16_t BitReader::WordLowFirst() noexcept {
  // Reading the low byte in a statement of its own fixes the order of the two reads, which
  // operands of one expression would leave unset.
  const uint8_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

bool TriggerFollows(LeadBits& lead) noexcept {
  // A 0-bit's pulse is about 17; a pause's noise is mostly far shorter.
  constexpr int32_t k_shortest_zero = 10;
  bool zeros = true;
  lead = LeadBits{};
  for (int i = 0; i < 8; ++i) {
    const int32_t pulse = NextPulse();
    const uint8_t bit = pulse > k_threshold ? 1 : 0;
    // A zero pulse at the tape's end fails the length test, so it never reads as part of a
    // trigger.
    zeros = zeros && bit == 0 && pulse >= k_shortest_zero;
    lead.bits = static_cast<uint8_t>((lead.bits << 1) | bit);
    ++lead.count;
  }
  return zeros;
}

HuntResult HuntSync(BitReader& reader, int wanted_pilot, int64_t pulse_budget, Sync& sync,
                    LeadBits lead) noexcept {
  uint64_t window = lead.bits;
  auto bits = static_cast<uint64_t>(lead.count);
  uint32_t ones = 0;
  uint64_t leader_end = 0;  // bit count where the last leader stood; 0 for none yet
  for (;;) {
    const uint8_t bit = reader.Bit();
    window = (window << 1) | bit;
    ++bits;
    if (bit != 0) {
      // While a run of 256 or more 1-bits goes on, leader_end moves with it to the run's last bit.
      if (++ones >= k_leader_ones) leader_end = bits;
    } else {
      ones = 0;
    }
    if (bits >= k_sync_bits && IsSync(window, wanted_pilot)) {
      sync.pilot = ByteAt(window, 0);
      // Example: a leader that ends at bit 2000, then ten pilot bytes and the two sync bytes,
      // completes the sync at bit 2096, which is 96 bits on and within 512.
      sync.after_leader = leader_end != 0 && bits - leader_end <= k_pilot_reach_bits;
      return HuntResult::Found;
    }
    if (pulse_budget != k_unbounded && static_cast<int64_t>(bits) >= pulse_budget) {
      return HuntResult::GaveUp;
    }
    if (HostSaysStop()) return HuntResult::Stopped;
  }
}

void ReadHead(BitReader& reader, const Sync& sync, const Layout* chain_layout,
              Block& block) noexcept {
  reader.Rearm();
  block.sync = sync;
  const uint8_t first = reader.Byte();
  block.layout = chain_layout != nullptr ? *chain_layout
                 : first == 0            ? Layout::Special
                                         : Layout::Numbered;
  if (block.layout == Layout::Special) {
    block.number = first;
    block.load = reader.WordLowFirst();
    block.chain_end = reader.WordLowFirst();
    reader.WordLowFirst();  // the execution address
    block.size = k_block_bytes;
  } else {
    block.next_pilot = first;
    block.number = reader.Byte();
    block.load = reader.WordLowFirst();
    block.size = block.number == 0 ? k_first_block_bytes : k_block_bytes;
  }
}

void ReadData(BitReader& reader, Block& block) noexcept {
  uint8_t sum = 0;
  for (uint16_t i = 0; i < block.size; ++i) {
    block.data[i] = reader.Byte();
    sum ^= block.data[i];
  }
  if (block.layout == Layout::Numbered) {
    const uint8_t dummies = reader.Byte();
    for (int i = 0; i < dummies; ++i) reader.Byte();
  }
  const uint8_t checkbyte = reader.Byte();
  if (block.layout == Layout::Numbered) reader.WordLowFirst();  // the execution address
  // cut covers every read since ReadHead's Rearm, so a block that was cut short fails its check
  // even when the zero bits it read happen to match.
  block.cut = reader.ended();
  block.checksum_ok = checkbyte == sum && !block.cut;
}

}  // namespace tl_bleepload
