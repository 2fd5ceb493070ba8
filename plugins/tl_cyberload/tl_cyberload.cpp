// tl_cyberload: System 3's Cyberload, its F3 stage (the game data, the bulk of a tape).
//
// An F3 block is a pilot of 0x0F bytes, the sync byte 0xCC, an eight-byte header (load
// address low byte first, size with 0 for 256, check byte, flags, three bytes of the
// loader's own) and the data, bits most significant first. The XOR of the header and the
// data is 0 (some originals give 4 by design, which their loader takes).
//
// The pulse lengths differ from tape to tape and are set inside enciphered loaders, so
// they are learned from the pilot itself: 0x0F sends four short pulses, then four long
// ones, and the threshold is the middle of the two. It then follows the short and long
// pulses as they drift. Only the check byte verifies what was learned: a block read
// with a wrong threshold fails it.
//
// Blocks that load one after another make one file; the search reads the chain whole and
// ReadByte serves it from a buffer. The format carries no name.
#include <algorithm>
#include <array>
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("cyberload");

constexpr uint8_t k_pilot = 0x0F;
constexpr uint8_t k_sync = 0xCC;
constexpr std::size_t k_header_size = 8;
constexpr uint8_t k_check_as_designed = 0x04;
constexpr uint8_t k_flag_execution_address = 0x80;
// The pilot bytes a block needs before its sync: a real F3 pilot has about eight, and a
// dropout may take the first ones.
constexpr int k_min_pilot_bytes = 3;
// Between two blocks of a chain: the rest of a trailer, a pause and some hiss, then the
// next pilot. Past this the chain has ended.
constexpr int k_chain_reach_pulses = 400;
// The two pulse lengths of a pilot are this far apart at least, and at most, as ratios
// in eighths: every known pulse set has its long pulse 1.6 to 2 times its short one.
constexpr int32_t k_min_ratio_eighths = 10;
constexpr int32_t k_max_ratio_eighths = 28;

// Follows the short and the long pulses of a block, in sixteenths of a host unit, so
// that the threshold keeps between them on a tape that drifts in speed.
class LearnedCoding {
 public:
  void Learn(int32_t shortest, int32_t longest) noexcept {
    m_short = shortest * 16;
    m_long = longest * 16;
  }
  [[nodiscard]] int32_t threshold() const noexcept { return (m_short + m_long) / 32; }

  uint8_t ReadBit() noexcept {
    const int32_t pulse = NextPulse();
    const bool one = pulse > threshold();
    if (pulse > 0) {
      int32_t& level = one ? m_long : m_short;
      level += (pulse * 16 - level) / 8;
    }
    return one ? 1 : 0;
  }
  uint8_t ReadByte() noexcept {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>((byte << 1) | ReadBit());
    return byte;
  }

 private:
  int32_t m_short = 0;
  int32_t m_long = 0;
};

// The rotations of 0x0F: eight pulses of a pilot, wherever the window starts.
constexpr bool IsPilotRotation(uint8_t bits) noexcept {
  for (int shift = 0; shift < 8; ++shift) {
    const auto rotated = static_cast<uint8_t>((k_pilot << shift) | (k_pilot >> (8 - shift)));
    if (bits == rotated) return true;
  }
  return false;
}

enum class Hunt : uint8_t { Found, Stopped, OutOfReach };

// Hunts for a pilot and its sync, learning the pulse lengths from the pilot. A reach of
// 0 hunts to the end of the tape (or a stop). On Found, the next pulse is the header's.
Hunt HuntBlock(LearnedCoding& coding, int reach) noexcept {
  std::array<int32_t, 8> window{};
  int filled = 0;
  int pilot_pulses = 0;
  int read = 0;
  for (;;) {
    if (reach != 0 && read >= reach) return Hunt::OutOfReach;
    const int32_t pulse = NextPulse();
    ++read;
    if (pulse == 0) return Hunt::OutOfReach;  // the end of the tape
    // The extremes are taken as the window moves: read back at once after the move, the
    // window would wait for its own stores, and this runs for every pulse of the tape.
    int32_t shortest = pulse;
    int32_t longest = pulse;
    for (std::size_t i = 0; i + 1 < window.size(); ++i) {
      window[i] = window[i + 1];
      shortest = std::min(shortest, window[i]);
      longest = std::max(longest, window[i]);
    }
    window.back() = pulse;
    if (filled < 8) ++filled;
    bool in_pilot = false;
    uint8_t bits = 0;
    if (filled == 8) {
      const int32_t middle = (shortest + longest) / 2;
      for (int32_t p : window) bits = static_cast<uint8_t>((bits << 1) | (p > middle ? 1 : 0));
      in_pilot = shortest > 0 && longest * 8 >= shortest * k_min_ratio_eighths &&
                 longest * 8 <= shortest * k_max_ratio_eighths && IsPilotRotation(bits);
    }
    pilot_pulses = in_pilot ? pilot_pulses + 1 : 0;
    // Locks on a byte boundary of the pilot, once the pilot has run long enough.
    if (in_pilot && bits == k_pilot && pilot_pulses >= (k_min_pilot_bytes - 1) * 8 + 1) {
      if (HostSaysStop()) return Hunt::Stopped;
      int32_t short_sum = 0;
      int32_t long_sum = 0;
      for (std::size_t i = 0; i < 4; ++i) short_sum += window[i];
      for (std::size_t i = 4; i < 8; ++i) long_sum += window[i];
      coding.Learn(short_sum / 4, long_sum / 4);
      uint8_t byte = coding.ReadByte();
      while (byte == k_pilot && !HostSaysStop()) byte = coding.ReadByte();
      if (byte == k_sync) return Hunt::Found;
      filled = 0;
      pilot_pulses = 0;
    }
    if (HostSaysStop()) return Hunt::Stopped;
  }
}

struct Block {
  uint16_t load = 0;
  uint16_t size = 0;
  uint8_t flags = 0;
  uint16_t execution = 0;
  bool verified = false;
  std::array<uint8_t, 256> data{};
};

// A block whose load address was read while a chain was hunted for its next link, and
// that starts a file of its own: the next search goes on with it.
struct PendingBlock {
  bool held = false;
  LearnedCoding coding;
  uint8_t load_low = 0;
  uint8_t load_high = 0;
};

struct CyberloadState {
  std::array<uint8_t, 65536> buffer{};
  std::size_t size = 0;
  std::size_t served = 0;
  PendingBlock pending;
};

CyberloadState g_state;

// Reads the rest of a block after its load address.
void ReadBlockBody(LearnedCoding& coding, uint8_t load_low, uint8_t load_high,
                   Block& block) noexcept {
  std::array<uint8_t, k_header_size> header{};
  header[0] = load_low;
  header[1] = load_high;
  for (std::size_t i = 2; i < k_header_size; ++i) header[i] = coding.ReadByte();
  block.load = static_cast<uint16_t>(load_low | (load_high << 8));
  block.size = header[2] == 0 ? 256 : header[2];
  block.flags = header[4];
  block.execution = static_cast<uint16_t>(header[6] | (header[7] << 8));
  uint8_t check = 0;
  for (uint8_t byte : header) check ^= byte;
  for (std::size_t i = 0; i < block.size; ++i) {
    block.data[i] = coding.ReadByte();
    check ^= block.data[i];
  }
  block.verified = check == 0 || check == k_check_as_designed;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  CyberloadState& state = g_state;
  state.size = 0;
  state.served = 0;
  FillWithSpaces(header->FileName);
  header->StartAddress = 0;
  header->EndAddress = 0;

  LearnedCoding coding;
  uint8_t load_low = 0;
  uint8_t load_high = 0;
  if (state.pending.held) {
    state.pending.held = false;
    if (HostSaysStop()) return;
    coding = state.pending.coding;
    load_low = state.pending.load_low;
    load_high = state.pending.load_high;
  } else {
    if (HuntBlock(coding, 0) != Hunt::Found) return;
    load_low = coding.ReadByte();
    load_high = coding.ReadByte();
  }

  const auto start = static_cast<uint16_t>(load_low | (load_high << 8));
  int blocks = 0;
  int damaged = 0;
  int32_t first_threshold = coding.threshold();
  bool has_execution = false;
  uint16_t execution = 0;
  Block block;
  for (;;) {
    ReadBlockBody(coding, load_low, load_high, block);
    if (state.size + block.size > 0xFFFF) break;  // the file would outgrow memory
    for (std::size_t i = 0; i < block.size; ++i) state.buffer[state.size + i] = block.data[i];
    state.size += block.size;
    ++blocks;
    if (!block.verified) ++damaged;
    if ((block.flags & k_flag_execution_address) != 0) {
      has_execution = true;
      execution = block.execution;
    }
    if (HostSaysStop()) break;
    LearnedCoding next;
    if (HuntBlock(next, k_chain_reach_pulses) != Hunt::Found) break;
    load_low = next.ReadByte();
    load_high = next.ReadByte();
    const auto expected = static_cast<uint16_t>(start + state.size);
    if (static_cast<uint16_t>(load_low | (load_high << 8)) != expected) {
      state.pending = {true, next, load_low, load_high};
      break;
    }
    coding = next;
  }

  const auto end = static_cast<uint16_t>(start + state.size);
  header->StartAddress = start;
  header->EndAddress = end;
  // A stopped pass is not asked again: a block held for it would open the next tape. The
  // file read so far is whole, and is reported: the end of the tape is a stop too.
  if (state.pending.held && HostSaysStop()) state.pending.held = false;

  Tell("Found!");
  ReportAddresses(start, end);
  Tell("Blocks:", static_cast<uint16_t>(blocks));
  Tell("Threshold learned from the pilot:", static_cast<uint16_t>(first_threshold));
  if (has_execution) Tell("Execution address:", execution);
  if (damaged != 0) Tell("Damaged blocks:", static_cast<uint16_t>(damaged));
  Tell(damaged == 0 ? "Successful" : "Checksum error!");
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  CyberloadState& state = g_state;
  if (state.served >= state.size) return 0;
  return state.buffer[state.served++];
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
