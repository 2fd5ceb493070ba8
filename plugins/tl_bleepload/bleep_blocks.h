// Bleepload's blocks as they come off the tape: the hunt for a pilot and its sync, and the
// two block layouts (numbered blocks, each naming the next block's pilot byte, and the
// Special variant's chain of 256-byte blocks).
#pragma once

#include <cstdint>

namespace tl_bleepload {

// Pulses in host units: a 0 is about 17, a 1 about 32; the loader's timer splits them at
// 562 cycles.
inline constexpr int32_t k_threshold = 24;

// Reads bits most significant first and notes whether the tape ran out under them.
class BitReader {
 public:
  uint8_t Bit() noexcept;
  uint8_t Byte() noexcept;
  uint16_t WordLowFirst() noexcept;
  [[nodiscard]] bool ended() const noexcept { return m_ended; }
  void Rearm() noexcept { m_ended = false; }

 private:
  bool m_ended = false;
};

enum class Layout : uint8_t { Numbered, Special };

enum class HuntResult : uint8_t { Found, Stopped, GaveUp };

struct Sync {
  uint8_t pilot = 0;
  // A run of 1-bits (the leader a chain opens with) ran up to the pilot.
  bool after_leader = false;
};

inline constexpr int k_unbounded = -1;

// Hunts bit by bit for at least five pilot bytes followed by the sync (the pilot byte
// inverted, then the pilot byte). With wanted_pilot >= 0 only that pilot byte counts;
// otherwise any but 0x00 and 0xFF. Asks the host about a stop after every bit that did
// not complete a sync, and gives up after pulse_budget pulses unless it is k_unbounded.
// `lead` holds the first bits of the hunt when they were read already (see TriggerFollows).
struct LeadBits {
  uint8_t bits = 0;
  int count = 0;
};
HuntResult HuntSync(BitReader& reader, int wanted_pilot, int64_t pulse_budget, Sync& sync,
                    LeadBits lead = {}) noexcept;

// Reads the byte after a numbered block: the trigger that ends a chain opens with a 0 byte
// right after the last block, while another block's pilot comes after a pause. True when
// all eight pulses were clean 0-bits; the bits read go to `lead` for the hunt either way.
bool TriggerFollows(LeadBits& lead) noexcept;

inline constexpr uint16_t k_block_bytes = 256;
inline constexpr uint16_t k_first_block_bytes = 64;

// One block: its head, read first, and then its data.
struct Block {
  Layout layout = Layout::Numbered;
  Sync sync;
  uint8_t next_pilot = 0;  // numbered blocks
  uint8_t number = 0;
  uint16_t load = 0;
  uint16_t chain_end = 0;  // Special blocks: the end of the whole chain
  uint16_t size = 0;
  uint8_t data[k_block_bytes] = {};
  bool checksum_ok = false;
  bool cut = false;  // the tape ended inside the block

  // The last block of a Special chain: the chain ends one page above its load address.
  [[nodiscard]] bool LastOfSpecialChain() const noexcept {
    return layout == Layout::Special && (chain_end >> 8) == (((load >> 8) + 1) & 0xFF);
  }
};

// Reads the block's head after its sync. Without a layout from the chain, a first byte of
// 0 marks a Special block (its block number 0); a numbered block opens with the next
// block's pilot byte, never 0.
void ReadHead(BitReader& reader, const Sync& sync, const Layout* chain_layout,
              Block& block) noexcept;
// Reads the data and what follows it up to the next block, and checks the checkbyte.
void ReadData(BitReader& reader, Block& block) noexcept;

}  // namespace tl_bleepload
