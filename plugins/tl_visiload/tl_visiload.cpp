// tl_visiload: the "Visiload" loader of Mastertronic and Codemasters tapes, at all seven
// speeds (T1-T7).
//
// A chain of blocks follows a standard-format boot file. A chain opens with a pilot (the
// byte 0 repeated) and the sync byte 0x16; each block is a header (some extra bytes, the
// end address and the start address, high bytes first) and end - start data bytes (one
// when they are equal), and the next block's header follows at once. Every byte is sent
// as framing 1-bits and eight data bits. There is no checksum: files are unverified.
//
// The boot file's loader code sets the chain's bit order, framing bits, header length and
// speed. The sibling tl_maple reads the standard files while a watch on the same pulses
// looks for the chain's pilot; a data block of the loader's 289 bytes is read for its
// settings. When the pilot goes by, the sibling is stopped and the pilot's pulses are read
// again from where it began. With no boot before a chain (or no sibling), or one without
// the settings, the usual ones are taken and the file's report says so. The threshold
// comes from the pilot's own pulses, whatever speed the boot names.
//
// Blocks loading to the loader's own page ($03xx) are patches, not part of any file; those
// at four of its variables change the settings for the blocks after: $034B the bits per
// byte, $03A4 the header length (value - 3), $0347 the bit order (0x26 most significant
// first, anything else least), $03BB a pilot and sync before the next block. A file is a
// run of blocks that fills one stretch of memory, read into a buffer by FindHeader and
// handed out by ReadByte. A block that does not continue the run has had only its header
// read when the run is handed out; the next search reads its data. The chain ends at a
// read error in a header (the pause after its last block); one inside data cuts the file
// short there.
#include <cstdint>
#include <cstdio>

#include "boot_settings.h"
#include "chain_reader.h"
#include "format_registry.h"
#include "pilot_watch.h"
#include "plugin_record.h"
#include "pulse_feed.h"
#include "reports.h"
#include "sibling.h"

namespace {

using namespace plugindef;
using namespace tl_visiload;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("visiload");

constexpr uint32_t k_memory_bytes = 0x10000;
// A sync is within this many pulses of where a pilot was seen or announced.
constexpr int64_t k_sync_search_pulses = 40000;

constexpr uint8_t k_loader_page = 0x03;
constexpr uint16_t k_bits_per_byte = 0x034B;
constexpr uint16_t k_header_bytes = 0x03A4;
constexpr uint16_t k_bit_order = 0x0347;
constexpr uint16_t k_pilot_next = 0x03BB;
constexpr uint8_t k_rol_opcode = 0x26;

constexpr const char* k_cut_short = "Data block cut short at:";

struct Chain {
  bool active = false;
  Framing framing;
  bool pilot_due = false;
};

struct Head {
  uint16_t start = 0;
  uint16_t end = 0;
  uint32_t size = 0;
};

struct Run {
  bool open = false;
  uint16_t start = 0;
  uint32_t length = 0;
  bool cut = false;
};

struct Delivery {
  uint32_t length = 0;
  uint32_t position = 0;
};

ChainReader g_reader;
Chain g_chain;
BootSettings g_boot;
bool g_boot_read = false;
PilotWatch g_watch;
bool g_diverted = false;
Head g_head;
bool g_pending = false;
Run g_run;
Delivery g_delivery;
uint8_t g_bytes[k_memory_bytes];
uint8_t g_patch[k_memory_bytes];

// The sibling's pulses pass the watch, which turns the sibling off once it saw a pilot.
int32_t PLUGINDEF_CALL SiblingPulse() noexcept {
  if (g_diverted) return 0;
  const int32_t pulse = TakePulse();
  if (g_watch.Feed(pulse)) g_diverted = true;
  return pulse;
}

uint8_t PLUGINDEF_CALL SiblingStopped() noexcept {
  return g_diverted || HostSaysStop() ? 1 : 0;
}

// Reads the standard files up to the next chain's pilot, taking the settings of a boot
// among them; then puts the pilot back to be read again. False when the host said stop.
bool FindPilot() noexcept {
  g_watch.Reset(g_boot.framing.framing_bits);
  g_diverted = false;
  Sibling sibling;
  if (sibling.Bind(&SiblingPulse, &SiblingStopped)) {
    for (;;) {
      TapeHeader header{};
      sibling.FindHeader(header);
      if (g_diverted) break;
      if (HostSaysStop()) return false;
      // Any other standard file ends what the last boot said.
      g_boot = BootSettings{};
      g_boot_read = static_cast<uint16_t>(header.EndAddress - header.StartAddress) == k_boot_bytes;
      if (g_boot_read) {
        uint8_t bytes[k_boot_bytes];
        for (uint8_t& byte : bytes) byte = sibling.ReadByte();
        g_boot = ReadBootSettings(bytes);
      }
      g_watch.Reset(g_boot.framing.framing_bits);
    }
  } else {
    while (!g_watch.Feed(TakePulse())) {
      if (HostSaysStop()) return false;
    }
  }
  sibling.Release();
  PutBack(g_watch.run(), g_watch.run_length());
  g_reader.Tune(g_watch.short_mean(), g_watch.long_mean());
  return true;
}

// Says where the chain's settings came from, before the file's addresses.
void ReportSettings() noexcept {
  char text[160];
  const Framing& framing = g_boot.framing;
  const char* source = !g_boot_read          ? "no boot file read, the usual settings"
                       : !g_boot.all_found() ? "the boot file, the usual ones where it had none"
                                             : "the boot file";
  std::snprintf(text, sizeof text,
                "Visiload T%d, %s first, %d bits a byte, %d extra header bytes: %s", g_boot.speed,
                framing.most_significant_first ? "MSb" : "LSb", 8 + framing.framing_bits,
                framing.header_extra, source);
  Tell(text);
}

bool Continues(const Run& run, const Head& head) noexcept {
  const auto offset = static_cast<uint16_t>(head.start - run.start);
  return offset <= run.length && offset + head.size <= k_memory_bytes;
}

void Deliver(TapeHeader* header) noexcept {
  const auto end = static_cast<uint16_t>(g_run.start + g_run.length);
  FillWithSpaces(header->FileName);
  header->StartAddress = g_run.start;
  header->EndAddress = end;
  Tell("End address:", end);
  if (g_run.cut) Tell(k_cut_short, end);
  g_delivery = Delivery{g_run.length, 0};
  g_run.open = false;
}

void ApplyPatch(uint16_t start, uint8_t value) noexcept {
  switch (start) {
    case k_bits_per_byte:
      if (IsFramingBits(value - 8)) g_chain.framing.framing_bits = static_cast<uint8_t>(value - 8);
      break;
    case k_header_bytes:
      if (value >= 3) g_chain.framing.header_extra = static_cast<uint8_t>(value - 3);
      break;
    case k_bit_order:
      g_chain.framing.most_significant_first = value == k_rol_opcode;
      break;
    case k_pilot_next:
      g_chain.pilot_due = true;
      break;
    default:
      break;
  }
}

// Reads the next block's header into g_head. False when the chain has ended there.
bool NextHead() noexcept {
  if (g_pending) {
    g_pending = false;
    return !HostSaysStop();
  }
  if (g_chain.pilot_due) {
    if (g_reader.HuntSync(g_chain.framing, k_sync_search_pulses) != ChainReader::Hunt::Found) {
      return false;
    }
    g_chain.pilot_due = false;
  }
  if (!g_reader.Header(g_chain.framing, g_head.start, g_head.end)) return false;
  g_head.size = g_head.end == g_head.start ? 1 : static_cast<uint16_t>(g_head.end - g_head.start);
  return true;
}

// Reads a block's data; returns how many bytes were read before a read error or a stop.
uint32_t ReadData(uint8_t* into, uint32_t size) noexcept {
  for (uint32_t i = 0; i < size; ++i) {
    if (!g_reader.Byte(g_chain.framing, into[i]) || HostSaysStop()) return i;
  }
  return size;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_run.open = false;
  for (;;) {
    if (!g_chain.active) {
      if (!FindPilot()) return;
      g_chain = Chain{true, g_boot.framing, true};
    }
    if (!NextHead()) {
      g_chain.active = false;
      g_pending = false;
      if (g_run.open) {
        Deliver(header);
        return;
      }
      if (HostSaysStop()) return;
      continue;
    }
    if ((g_head.start >> 8) == k_loader_page) {
      if (ReadData(g_patch, g_head.size) == g_head.size) {
        ApplyPatch(g_head.start, g_patch[0]);
        continue;
      }
      g_chain.active = false;
      if (g_run.open) {
        Deliver(header);
        return;
      }
      continue;
    }
    if (g_run.open && !Continues(g_run, g_head)) {
      g_pending = true;
      Deliver(header);
      return;
    }
    if (!g_run.open) {
      g_run = Run{true, g_head.start, 0, false};
      ReportSettings();
      Tell("Start address:", g_head.start);
    }
    const auto offset = static_cast<uint16_t>(g_head.start - g_run.start);
    const uint32_t read = ReadData(g_bytes + offset, g_head.size);
    if (offset + read > g_run.length) g_run.length = offset + read;
    if (read != g_head.size) {
      g_chain.active = false;
      g_run.cut = true;
      g_run.length = offset + read;
      Deliver(header);
      return;
    }
  }
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_delivery.position >= g_delivery.length) return 0;
  return g_bytes[g_delivery.position++];
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
