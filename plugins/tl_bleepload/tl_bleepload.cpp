// tl_bleepload: Firebird's "Bleepload" loader, and its Special variant.
//
// A chain opens with a leader of 1-bits. Every block has a pilot (one byte repeated) and
// a sync (that byte inverted, then the byte again). A numbered block's first byte names
// the pilot byte of the next block; then come its number, its load address, 64 data bytes
// for block 0 and 256 for every other, some dummy bytes, the XOR of the data and an
// execution address. A Special chain keeps one pilot byte; each of its blocks holds its
// number, load address, the chain's end and an execution address, 256 data bytes and
// their XOR. Bits are sent most significant first.
//
// Blocks are pages loaded one after another, so a file is a run of blocks that fills one
// stretch of memory: FindHeader reads the run's blocks into a buffer and ReadByte hands the
// bytes out. The file is reported found once its first block is read (where it begins on
// the tape); its end and verdict follow with the run: "Successful" only when every block's
// checkbyte held. A block that does not continue the run has had only its head read when
// the run is handed out; the next search reads its data.
//
// A numbered chain ends with its trigger, which opens with a 0 byte right after the last
// block (another block comes after a pause); the run is handed out there, before the
// trailer. A run whose chain stops before its trigger (or a Special chain before its last
// block) lost blocks: it is cut short. One that picks a chain up part-way, without its
// first block, or follows a block whose checkbyte failed, cannot be trusted whole:
// "Checksum error!". A block found outside a chain (after
// damage broke one) is taken only when its checkbyte holds or a leader ran into its pilot: anything
// else could be stray bytes that happened to look like a sync.
#include <cstdint>
#include <utility>

#include "bleep_blocks.h"
#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
using namespace tl_bleepload;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("bleepload");
static_assert(plugindef::WholeUnits(k_format.threshold) == k_threshold);

constexpr uint32_t k_memory_bytes = 0x10000;
// The next block of a chain comes after a short pause; past this many pulses without its
// sync the chain has ended (its trigger and trailer follow the last block).
constexpr int64_t k_chain_gap_pulses = 3000;
constexpr uint8_t k_first_pilot = 0x0F;

constexpr const char* k_successful = "Successful";
constexpr const char* k_checksum_error = "Checksum error!";
constexpr const char* k_cut_short = "Data block cut short at:";
constexpr const char* k_picked_up = "Chain damaged or picked up part-way before this file";

struct Chain {
  bool active = false;
  Layout layout = Layout::Numbered;
  uint8_t pilot = k_first_pilot;
  uint8_t next_number = 0;
  // A block of the chain failed its checkbyte: its header (the load address above all,
  // which no checkbyte covers) may have sent later blocks astray.
  bool damaged = false;
};

struct Run {
  bool open = false;
  uint16_t start = 0;
  uint32_t length = 0;
  bool verified = true;
  bool cut = false;
  // Begun at a chain's first block, or within a chain followed whole from its start.
  bool anchored = true;
};

struct Delivery {
  uint32_t length = 0;
  uint32_t position = 0;
  const char* verdict = nullptr;
};

BitReader g_reader;
Chain g_chain;
Block g_block;
bool g_pending = false;  // g_block's head is read, its data not yet
LeadBits g_lead;         // bits read after a block, which the next hunt starts with
Run g_run;
Delivery g_delivery;
uint8_t g_bytes[k_memory_bytes];

bool InChain(const Block& block) noexcept {
  return g_chain.active && block.layout == g_chain.layout && block.number == g_chain.next_number;
}

bool Continues(const Run& run, const Block& block) noexcept {
  if (!run.open || !InChain(block)) return false;
  const auto offset = static_cast<uint16_t>(block.load - run.start);
  return offset <= run.length && offset + uint32_t{block.size} <= k_memory_bytes;
}

void Add(Run& run, const Block& block, bool chained) noexcept {
  if (!run.open) {
    run = Run{true, block.load, 0, true, false, chained ? !g_chain.damaged : block.number == 0};
    Tell("Found!");
    Tell("Start address:", block.load);
  }
  const auto offset = static_cast<uint16_t>(block.load - run.start);
  for (uint16_t i = 0; i < block.size; ++i) g_bytes[offset + i] = block.data[i];
  if (offset + uint32_t{block.size} > run.length) run.length = offset + uint32_t{block.size};
  run.verified = run.verified && block.checksum_ok;
}

void Follow(const Block& block) noexcept {
  g_chain.active = !block.LastOfSpecialChain();
  g_chain.layout = block.layout;
  g_chain.pilot = block.layout == Layout::Numbered ? block.next_pilot : block.sync.pilot;
  g_chain.next_number = static_cast<uint8_t>(block.number + 1);
}

// Reads the next block's head: the one waiting, or one found by a hunt. False when the
// chain ended, or the tape did, before another block.
bool NextHead() noexcept {
  if (g_pending) {
    g_pending = false;
    return !HostSaysStop();
  }
  Sync sync;
  const bool chained = g_chain.active && g_run.open;
  const HuntResult hunt =
      HuntSync(g_reader, chained ? g_chain.pilot : -1, chained ? k_chain_gap_pulses : k_unbounded,
               sync, std::exchange(g_lead, LeadBits{}));
  if (hunt != HuntResult::Found) {
    if (hunt == HuntResult::GaveUp) g_chain.active = false;
    return false;
  }
  // Within a chain the head is read in the chain's layout; one whose number does not
  // follow on is then taken as found outside it.
  ReadHead(g_reader, sync, chained ? &g_chain.layout : nullptr, g_block);
  return true;
}

void Deliver(TapeHeader* header) noexcept {
  const auto end = static_cast<uint16_t>(g_run.start + g_run.length);
  FillWithSpaces(header->FileName);
  header->StartAddress = g_run.start;
  header->EndAddress = end;
  Tell("End address:", end);
  if (g_run.cut) Tell(k_cut_short, end);
  if (!g_run.anchored) Tell(k_picked_up);
  const bool verified = g_run.verified && g_run.anchored;
  g_delivery =
      Delivery{g_run.length, 0, g_run.cut ? nullptr : (verified ? k_successful : k_checksum_error)};
  g_run.open = false;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_run.open = false;
  for (;;) {
    if (!NextHead()) {
      // The chain stopped before its trigger or last block: blocks are missing.
      if (g_run.open) {
        g_run.cut = true;
        Deliver(header);
      }
      return;
    }
    if (g_run.open && !Continues(g_run, g_block)) {
      g_pending = true;
      Deliver(header);
      return;
    }
    const bool chained = InChain(g_block);
    ReadData(g_reader, g_block);
    if (g_block.cut) {
      g_chain.active = false;
      if (g_run.open) {
        g_run.cut = true;
        Deliver(header);
      }
      return;
    }
    if (!chained && !g_block.sync.after_leader && !g_block.checksum_ok) continue;
    if (!chained) g_chain.damaged = false;
    Add(g_run, g_block, chained);
    if (!g_block.checksum_ok) g_chain.damaged = true;
    Follow(g_block);
    // The chain's end is told by its trigger, before the trailer's leader goes by.
    if (g_block.layout == Layout::Numbered && TriggerFollows(g_lead)) g_chain.active = false;
    if (!g_chain.active) {
      Deliver(header);
      return;
    }
  }
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_delivery.position >= g_delivery.length) return 0;
  const uint8_t byte = g_bytes[g_delivery.position++];
  if (g_delivery.position == g_delivery.length && g_delivery.verdict != nullptr) {
    Tell(g_delivery.verdict);
  }
  return byte;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
