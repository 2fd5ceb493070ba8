// tl_burner: Mastertronic's Burner loader ("Burner").
//
// A Burner tape opens with a standard-format boot whose header block carries the loader,
// enciphered, and with it the tape's settings: the bit order, the pilot byte and the sync
// byte (settings.h). Each file is then one block of one pulse a bit: pilot bytes, the sync
// byte, load and end address (low byte first, end exclusive) and the bytes. No name, no
// checksum. The Mastertronic variant adds an end-of-files marker and an execution address
// after the bytes.
//
// The boot is read through tl_maple while a LeaderWatch looks at the same pulses for a
// block (boot_reader.h). Settings hold from one search to the next, as the loader keeps
// them from file to file. With no boot read (none on the tape, or a damaged one) the
// settings are learned from the first block: its pilot pattern, then the one byte
// boundary and bit order under which its addresses announce exactly the bytes that follow
// (with or without the 15 pulses some tapes add after a block). FindHeader reads the
// whole block into a buffer; ReadByte serves it.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "boot_reader.h"
#include "lead_in.h"
#include "leader_watch.h"
#include "plugin_record.h"
#include "pulses.h"
#include "reports.h"
#include "settings.h"

namespace {

using namespace plugindef;
using namespace tl_burner;

// The pulses some tapes add after a block's bytes, which the loader never reads.
constexpr std::size_t k_tail_pulses = 15;
constexpr std::size_t k_header_bytes = 4;
constexpr std::size_t k_most_bytes = 0x10000;

constexpr const char* k_cut_short = "Data block cut short at:";

struct FileState {
  std::vector<uint8_t> data;
  std::size_t position = 0;
};

// The tape's settings, once a boot or a block has told them, and which told them.
Settings g_settings;
bool g_settled = false;
const char* g_told_by = "";
constexpr const char* k_from_boot = "from the boot";
constexpr const char* k_learned = "no boot read: learned from the tape";
FileState g_file;

void TellSettings(const Settings& settings, const char* source) noexcept {
  char text[96];
  std::snprintf(text, sizeof text, "Pilot $%02X, sync $%02X, %s first (%s)", settings.pilot,
                settings.sync, settings.msb_first ? "high bit" : "low bit", source);
  Tell(text);
}

uint16_t Word(uint8_t low, uint8_t high) noexcept {
  return static_cast<uint16_t>(low | (high << 8));
}

// Bytes an end address announces after a load address; 0 for none.
std::size_t Announced(uint16_t load, uint16_t end) noexcept {
  return static_cast<uint16_t>(end - load);
}

// Reads a byte in the settings' order; false at a pause or the end of the tape.
bool ReadByteBits(bool msb_first, uint8_t& byte) noexcept {
  for (int bit = 0; bit < 8; ++bit) {
    const Pulse pulse = Classify(NextPulse());
    if (pulse == Pulse::Break) return false;
    byte = ShiftIn(byte, pulse == Pulse::One ? 1 : 0, msb_first);
  }
  return true;
}

struct Block {
  uint16_t load = 0;
  uint16_t end = 0;
  std::size_t read = 0;  // bytes of the data on the tape
  bool stopped = false;
};

// After a sync with known settings: the addresses and as many bytes as they announce.
Block ReadKnownBlock() noexcept {
  Block block;
  uint8_t header[k_header_bytes] = {};
  for (uint8_t& byte : header) {
    if (HostSaysStop()) {
      block.stopped = true;
      return block;
    }
    if (!ReadByteBits(g_settings.msb_first, byte)) return block;
  }
  block.load = Word(header[0], header[1]);
  block.end = Word(header[2], header[3]);
  const std::size_t size = Announced(block.load, block.end);
  g_file.data.resize(size);
  for (; block.read < size; ++block.read) {
    if (HostSaysStop()) {
      block.stopped = true;
      return block;
    }
    if (!ReadByteBits(g_settings.msb_first, g_file.data[block.read])) break;
  }
  if (g_settings.variant && block.read == size) {
    uint8_t marker = 0;
    uint8_t exec_low = 0;
    uint8_t exec_high = 0;
    if (ReadByteBits(g_settings.msb_first, marker) &&
        ReadByteBits(g_settings.msb_first, exec_low) &&
        ReadByteBits(g_settings.msb_first, exec_high)) {
      Tell(marker == 0 ? "More files follow" : "Last file");
      Tell("Execution address:", Word(exec_low, exec_high));
    }
  }
  return block;
}

// A byte of `bits` (one bit a byte) from `at`, in the given order.
uint8_t ByteAt(const std::vector<uint8_t>& bits, std::size_t at, bool msb_first) noexcept {
  uint8_t byte = 0;
  for (std::size_t i = 0; i < 8; ++i) byte = ShiftIn(byte, bits[at + i], msb_first);
  return byte;
}

// After a learned lead-in: the bits up to the pause, and the one reading of them that
// makes a block. `history` holds the bits before, the newest (which broke the pilot's
// pattern, so lies in the sync byte) in bit 0.
Block ReadLearnedBlock(uint32_t history) noexcept {
  Block block;
  // The 16 bits up to the one that broke the pattern, then the rest of the block.
  std::vector<uint8_t> bits;
  for (int i = 15; i >= 0; --i) bits.push_back(static_cast<uint8_t>((history >> i) & 1));
  constexpr std::size_t k_most_bits = 16 + 8 * (k_header_bytes + k_most_bytes) + k_tail_pulses;
  while (bits.size() < k_most_bits) {
    if (bits.size() % 8 == 0 && HostSaysStop()) {
      block.stopped = true;
      return block;
    }
    const Pulse pulse = Classify(NextPulse());
    if (pulse == Pulse::Break) break;
    bits.push_back(pulse == Pulse::One ? 1 : 0);
  }
  // The sync byte begins at 8..15 (the breaking bit, at 15, lies in it); the pilot byte is
  // the 8 bits before it.
  for (std::size_t sync = 8; sync <= 15; ++sync) {
    for (const bool msb_first : {true, false}) {
      const std::size_t header = sync + 8;
      if (bits.size() < header + 8 * k_header_bytes) continue;
      const uint16_t load =
          Word(ByteAt(bits, header, msb_first), ByteAt(bits, header + 8, msb_first));
      const uint16_t end =
          Word(ByteAt(bits, header + 16, msb_first), ByteAt(bits, header + 24, msb_first));
      const std::size_t size = Announced(load, end);
      const std::size_t data = header + 8 * k_header_bytes;
      if (size == 0 || bits.size() < data + 8 * size) continue;
      const std::size_t tail = bits.size() - data - 8 * size;
      if (tail != 0 && tail != k_tail_pulses) continue;
      g_settings = Settings{msb_first, ByteAt(bits, sync - 8, msb_first),
                            ByteAt(bits, sync, msb_first), false};
      if (g_settings.pilot == g_settings.sync) continue;
      g_settled = true;
      g_told_by = k_learned;
      TellSettings(g_settings, g_told_by);
      block.load = load;
      block.end = end;
      g_file.data.resize(size);
      for (std::size_t i = 0; i < size; ++i) g_file.data[i] = ByteAt(bits, data + 8 * i, msb_first);
      block.read = size;
      return block;
    }
  }
  return block;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_file = FileState{};
  uint8_t boot[k_header_block_length];
  BootReader reader;
  const bool bound = reader.Bind();
  for (;;) {
    LeaderWatch watch;
    watch.Begin(g_settled ? &g_settings : nullptr);
    while (!watch.synced()) {
      if (HostSaysStop()) return;
      Settings found;
      if (reader.Search(watch, boot) && SettingsFromHeader(boot, found)) {
        g_settings = found;
        g_settled = true;
        g_told_by = k_from_boot;
        watch.Begin(&g_settings);
      }
    }
    const bool learning = !g_settled;
    const Settings before = g_settings;
    const char* told_by = g_told_by;
    if (bound) reader.Release();
    constexpr int k_most = 0xFFFF;
    Tell(k_lead_in_report,
         static_cast<uint16_t>(watch.lead_in() < k_most ? watch.lead_in() : k_most));
    Block block = learning ? ReadLearnedBlock(watch.history()) : ReadKnownBlock();
    if (block.stopped) return;
    if (g_file.data.empty() && block.read == 0) {
      // No block after all; the search goes on, from the boot's settings if any.
      if (bound) reader.Bind();
      continue;
    }
    if (!learning) TellSettings(before, told_by);
    FillWithSpaces(header->FileName);
    header->StartAddress = block.load;
    header->EndAddress = block.end;
    Tell("Found!");
    ReportAddresses(block.load, block.end);
    if (block.read < g_file.data.size()) {
      g_file.data.resize(block.read);
      Tell(k_cut_short, static_cast<uint16_t>(block.load + block.read));
    }
    return;
  }
}

// Reads no pulses. A host that reads past the bytes on the tape gets zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_file.position >= g_file.data.size()) return 0;
  return g_file.data[g_file.position++];
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
