// tl_microload: the "Microload" loader.
//
// A file is one block: a pilot of 0xA0 bytes, the countdown 0x0A, 0x09, ..., 0x01, the
// load address, the data size as its two's complement (the loader counts it up to zero),
// both low byte first, the file's bytes and the XOR of them. No name. Bits are sent least
// significant first, one pulse each; the loader's threshold is 333 cycles, 15 host units.
//
// FindHeader reads the whole block into a buffer and ReadByte serves it. The host is asked
// about a stop after each bit of the pilot hunt, after each pilot byte, after a sync that
// failed, and before each byte of the data: a stop there hands out the bytes read before
// it, with "Data block cut short at:" in place of a verdict. A wrong checkbyte still hands
// out the bytes, with "Checksum error!".
#include <cstdint>

#include "buffered_block.h"
#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("microload");
using Codec = FormatCodec<k_format>;

constexpr uint8_t k_pilot = 0xA0;
constexpr uint8_t k_countdown_from = 0x0A;
// Real tapes carry about 255 pilot bytes; the loader settles after a few.
constexpr int k_min_pilot_bytes = 8;

BufferedBlock<Codec> g_block;

// Finds a pilot of at least k_min_pilot_bytes followed by the whole countdown. False once
// the host says stop.
bool FindSync() noexcept {
  uint8_t reg = 0;
  for (;;) {
    do {
      reg = Codec::ShiftIn(reg, Codec::ReadBit());
    } while (reg != k_pilot && !HostSaysStop());
    if (reg != k_pilot) return false;
    int pilot_bytes = 1;
    for (reg = Codec::ReadRawByte(); reg == k_pilot; reg = Codec::ReadRawByte()) {
      if (HostSaysStop()) return false;
      ++pilot_bytes;
    }
    uint8_t expected = k_countdown_from;
    while (expected != 0 && reg == expected) {
      --expected;
      if (expected != 0) reg = Codec::ReadRawByte();
    }
    if (expected == 0 && pilot_bytes >= k_min_pilot_bytes) return true;
    if (HostSaysStop()) return false;
  }
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_block.Clear();
  uint16_t start = 0;
  uint32_t length = 0;
  for (;;) {
    if (!FindSync()) return;
    start = ReadWordLowFirst<Codec>();
    length = static_cast<uint16_t>(0x10000 - ReadWordLowFirst<Codec>());
    // A size of 0 (or all of memory, which no loader can hold) was not given a header. The
    // loader stores upwards and stops at the top of memory, so a block that would run past
    // $FFFF is not one of its headers either: it is what Wildload's header (same pilot and
    // sync, end address then size) looks like when read this way, as it does off speed.
    if (length != 0 && start + length <= 0x10000) break;
    if (HostSaysStop()) return;
  }
  const auto end = static_cast<uint16_t>(start + length);

  const bool whole = g_block.Read(length + 1);
  if (!whole) {
    g_block.Deliver(g_block.read < length ? g_block.read : length, nullptr);
  } else {
    g_block.Deliver(
        length, g_block.bytes[length] == g_block.XorOf(length) ? k_successful : k_checksum_error);
  }

  header->StartAddress = start;
  header->EndAddress = end;
  FillWithSpaces(header->FileName);
  Tell("Found");
  ReportAddresses(start, end);
  g_block.ReportCut(start);
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  return g_block.Serve();
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
