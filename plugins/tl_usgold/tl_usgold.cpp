// tl_usgold: the "US Gold" loader.
//
// A file is one block: a pilot of 0x20 bytes, the sync byte 0xFF, a 20-byte header (the
// 16-byte name, the load address and the end address after the last byte, both low byte
// first), the file's bytes and the XOR of them. Bits are sent most significant first,
// one pulse each; the loader's threshold is 360 cycles, 16 host units.
//
// Some originals (Gauntlet's second side) hold one data byte fewer than the header says,
// the checkbyte right after them: when the full length does not check and the shorter
// one does, the file is that one byte shorter. Both check only when the byte after the
// shorter block reads 0; the full length, the common case, is then believed. Deliberately
// wrong checkbytes exist on originals too: such a file is still handed out, with
// "Checksum error!".
//
// FindHeader reads the whole block into a buffer and ReadByte serves it, so the verdict is
// known before the first byte leaves. The host is asked about a stop after each bit of
// the pilot hunt, after each pilot byte, after a sync that failed, and before each byte
// of the data: a stop there hands out the bytes read before it, with "Data block cut
// short at:" in place of a verdict.
#include <cstddef>
#include <cstdint>

#include "buffered_block.h"
#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("usgold");
using Codec = FormatCodec<k_format>;

constexpr uint8_t k_pilot = 0x20;
constexpr uint8_t k_sync = 0xFF;
// Real tapes carry about 64 pilot bytes; the loader settles after a few. Requiring some
// keeps a stray 0x20 followed by 0xFF in another format's bytes from reading as a block.
constexpr int k_min_pilot_bytes = 8;

BufferedBlock<Codec> g_block;

// Finds a pilot of at least k_min_pilot_bytes followed by the sync byte. False once the
// host says stop.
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
    if (reg == k_sync && pilot_bytes >= k_min_pilot_bytes) return true;
    if (HostSaysStop()) return false;
  }
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_block.Clear();
  uint8_t name[k_name_length];
  uint16_t start = 0;
  uint16_t end = 0;
  uint32_t length = 0;
  for (;;) {
    if (!FindSync()) return;
    for (uint8_t& byte : name) byte = Codec::ReadRawByte();
    start = ReadWordLowFirst<Codec>();
    end = ReadWordLowFirst<Codec>();
    length = static_cast<uint16_t>(end - start);
    // A loader told to load nothing was not given a header.
    if (length != 0) break;
    if (HostSaysStop()) return;
  }

  // The data and the checkbyte; for the shorter variant the last byte read is the one
  // after its checkbyte.
  const bool whole = g_block.Read(length + 1);
  if (whole && g_block.bytes[length] == g_block.XorOf(length)) {
    g_block.Deliver(length, k_successful);
  } else if (g_block.read >= length && length >= 2 &&
             g_block.bytes[length - 1] == g_block.XorOf(length - 1)) {
    end = static_cast<uint16_t>(end - 1);
    g_block.Deliver(length - 1, k_successful);
  } else {
    g_block.Deliver(whole ? length : g_block.read, whole ? k_checksum_error : nullptr);
  }

  header->StartAddress = start;
  header->EndAddress = end;
  for (std::size_t i = 0; i < k_name_length; ++i) header->FileName[i] = name[i];
  ReportFoundName(name);
  ReportAddresses(start, end);
  g_block.ReportCut(start);
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  return g_block.Serve();
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
