// tl_wildload: the Wildload loader ("Wildload").
//
// A chain is a pilot of the byte $A0 (Galactic Games has $50, the same bits one place
// on), the sync bytes $0A $09 ... $01, then blocks end to end: the address of the block's
// last byte and its size (both low byte first), a byte of no use, the bytes from the last
// address down, each XOR-ed with the low byte of its address, and the XOR of the bytes as
// stored. A block of address and size $0000 ends the chain. Bits are sent least
// significant first. No name.
//
// Each search hands out one run of adjoining blocks as a file, "Successful" only when
// every block of it verified: FindHeader reads the run's blocks into memory as the loader
// stores them, ReadByte serves them. Where the chain goes on with a block that does not
// adjoin the run, the next search reads on from its header. A block the tape cuts short
// is left out, and the run says so with "Data block cut short at:".
#include <cstddef>
#include <cstdint>

#include "format_registry.h"
#include "paced_reader.h"
#include "plugin_record.h"
#include "reports.h"

namespace {

using namespace plugindef;

// Host units (1/44100 s): a 0 is $30 TAP units (17.2), a 1 is $47 (25.4); the loader's
// timer splits them at $3B units (21.1).
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("wildload");
using PulseReader = PacedReader<WholeUnits(k_format.threshold), SameBitOrder(k_format.order)>;

constexpr uint8_t k_pilot_byte = 0xA0;
constexpr uint8_t k_shifted_pilot_byte = 0x50;
constexpr uint8_t k_sync_from = 0x0A;
// Pilots hold about 256 bytes; a damaged one still shows this many in a row.
constexpr uint32_t k_min_pilot_bits = 16 * 8;
constexpr std::size_t k_memory = 0x10000;

constexpr const char* k_successful = "Successful";
constexpr const char* k_checksum_error = "Checksum error!";
constexpr const char* k_cut_short = "Data block cut short at:";

struct BlockHeader {
  uint16_t last = 0;
  uint16_t size = 0;

  [[nodiscard]] bool ends_chain() const noexcept { return last == 0 && size == 0; }
  // A block lies below its last address and holds at least one byte.
  [[nodiscard]] bool fits() const noexcept { return size != 0 && size <= uint32_t{last} + 1; }
  [[nodiscard]] uint32_t first() const noexcept { return uint32_t{last} + 1 - size; }
};

// The run of adjoining blocks being read and handed out, stored as the loader stores it.
struct Run {
  uint8_t memory[k_memory]{};
  uint32_t low = 0;   // first address
  uint32_t high = 0;  // one past the last
  bool verified = true;
  bool cut = false;
  uint32_t position = 0;
};

// A block header read after a run, whose block does not adjoin it: the next search
// starts its run there, without a pilot.
struct Continuation {
  bool pending = false;
  BlockHeader header;
  // The block lies over the run or a little way off its edge: no loader's chain is laid
  // out so, but a header whose address took a wrong bit is.
  bool suspect = false;
};

PulseReader g_reader;
Run g_run;
Continuation g_next;

// Hunts the pilot and the sync, bit by bit. False once stopped.
bool FindSync() noexcept {
  uint16_t window = 0;  // the last 16 bits: the byte before, then the latest byte
  uint32_t periodic = 0;
  uint32_t periodic_before[8] = {};
  uint32_t bits = 0;
  for (;;) {
    uint8_t bit = 0;
    if (!g_reader.Bit(bit)) return false;
    // A pilot repeats every eight bits.
    const auto eight_ago = static_cast<uint8_t>((window >> 8) & 1);
    periodic = bit == eight_ago ? periodic + 1 : 0;
    window = static_cast<uint16_t>((window >> 1) | (bit << 15));
    // The run as it stood eight bits ago: at the end of the byte before this one.
    const uint32_t slot = bits++ % 8;
    const uint32_t run_before = periodic_before[slot];
    periodic_before[slot] = periodic;
    const auto latest = static_cast<uint8_t>(window >> 8);
    const auto before = static_cast<uint8_t>(window & 0xFF);
    if (latest != k_sync_from || (before != k_pilot_byte && before != k_shifted_pilot_byte)) {
      continue;
    }
    if (run_before < k_min_pilot_bits) continue;
    bool synced = true;
    for (uint8_t expected = k_sync_from - 1; expected != 0 && synced; --expected) {
      uint8_t byte = 0;
      if (!g_reader.Byte(byte)) return false;
      synced = byte == expected;
    }
    if (synced) return true;
    window = 0;
    periodic = 0;
  }
}

// The header's five bytes. False once stopped.
bool ReadHeader(BlockHeader& header) noexcept {
  uint8_t unused = 0;
  return g_reader.WordLowFirst(header.last) && g_reader.WordLowFirst(header.size) &&
         g_reader.Byte(unused);
}

// Reads a block's bytes into memory and its checkbyte. False once stopped.
bool ReadBlock(const BlockHeader& header, bool& verified) noexcept {
  uint8_t sum = 0;
  uint32_t address = header.last;
  for (uint32_t i = 0; i < header.size; ++i, --address) {
    uint8_t byte = 0;
    if (!g_reader.Byte(byte)) return false;
    const auto stored = static_cast<uint8_t>(byte ^ (address & 0xFF));
    g_run.memory[address] = stored;
    sum = static_cast<uint8_t>(sum ^ stored);
  }
  uint8_t checkbyte = 0;
  if (!g_reader.Byte(checkbyte)) return false;
  verified = checkbyte == sum;
  return true;
}

bool Adjoins(const BlockHeader& header) noexcept {
  return header.first() == g_run.high || uint32_t{header.last} + 1 == g_run.low;
}

// Within this many bytes of the run's edge, a block that does not adjoin it is taken for
// a misread header.
constexpr uint32_t k_near_miss = 0x100;

bool NearMiss(const BlockHeader& header) noexcept {
  const uint32_t first = header.first();
  const uint32_t end = uint32_t{header.last} + 1;
  return end + k_near_miss > g_run.low && first < g_run.high + k_near_miss;
}

// Reads the run from its first block's header: blocks while they adjoin it, up to the
// block that ends the chain or the first that does not adjoin, which the next search
// starts from. False when its first block was not read whole. A run begun at a header
// taken for misread is not verified.
bool ReadRun(BlockHeader header, bool suspect) noexcept {
  g_run.low = header.first();
  g_run.high = uint32_t{header.last} + 1;
  g_run.verified = !suspect;
  g_run.cut = false;
  g_run.position = 0;
  bool first = true;
  for (;;) {
    bool verified = false;
    const uint32_t low = g_run.low;
    const uint32_t high = g_run.high;
    if (!ReadBlock(header, verified)) {
      // The run keeps its whole blocks; a first block cut short leaves nothing.
      g_run.low = low;
      g_run.high = high;
      g_run.cut = true;
      return !first;
    }
    if (!first) {
      if (header.first() < g_run.low) g_run.low = header.first();
      if (header.last + 1U > g_run.high) g_run.high = header.last + 1U;
    }
    first = false;
    g_run.verified = g_run.verified && verified;
    // A chain the tape ends right after a whole block has all its bytes.
    if (!ReadHeader(header) || header.ends_chain() || !header.fits()) return true;
    if (!Adjoins(header)) {
      g_next = Continuation{true, header, NearMiss(header)};
      return true;
    }
  }
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_reader.Begin();
  for (;;) {
    BlockHeader block;
    bool suspect = false;
    if (g_next.pending) {
      block = g_next.header;
      suspect = g_next.suspect;
      g_next.pending = false;
    } else {
      if (!FindSync() || !ReadHeader(block)) return;
      if (!block.fits()) continue;
    }
    if (!ReadRun(block, suspect)) {
      if (g_reader.Stopped()) return;
      continue;
    }
    const auto start = static_cast<uint16_t>(g_run.low);
    const auto end = static_cast<uint16_t>(g_run.high);
    header->StartAddress = start;
    header->EndAddress = end;
    FillWithSpaces(header->FileName);
    Tell("Found");
    ReportAddresses(start, end);
    if (g_run.cut) Tell(k_cut_short, end);
    return;
  }
}

// Reads no pulses. The call that hands out the run's last byte tells the verdict; a run
// the tape cut short has none. A host that reads past the run gets zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  const uint32_t size = g_run.high - g_run.low;
  if (g_run.position >= size) return 0;
  const uint8_t value = g_run.memory[g_run.low + g_run.position];
  ++g_run.position;
  if (g_run.position == size && !g_run.cut) {
    Tell(g_run.verified ? k_successful : k_checksum_error);
  }
  return value;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
