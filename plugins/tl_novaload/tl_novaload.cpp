// tl_novaload: "Novaload", both kinds of file its loader reads.
//
// Every file begins with a pilot of short pulses, one long pulse and $AA; bits are sent
// least significant first. The next byte tells the kind: $55 begins a Novaload Special
// chain of pages (special_chain.h), anything else is the name length of a standard file
// (standard_file.h). Each file is read whole inside FindHeader, which reports it once it
// is sure of it, and ReadByte hands out what was read; the call that hands out the last
// byte tells the verdict: "Successful" only when every checksum held.
//
// A chain holds as many files as it has contiguous runs of pages: the search that ends a
// run keeps the next run's page number, and the next search reads on from there.
//
// Once the host says stop, no further pulse is read: the hunt asks after every bit, the
// readers after every byte, and a search that carries a chain asks before reading on.
#include <cstdint>

#include "novaload_pilot_sync.h"
#include "novaload_special_chain.h"
#include "novaload_standard_file.h"
#include "novaload_stream.h"
#include "plugin_record.h"

namespace {

using namespace tl_novaload;

constexpr uint8_t k_special_marker = 0x55;

Delivery g_file;
Chain g_chain;

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_file.Clear();
  for (;;) {
    Outcome outcome = Outcome::NotAFile;
    if (g_chain.next_page != 0) {
      if (plugindef::HostSaysStop()) {
        g_chain = {};
        return;
      }
      outcome = ReadSpecialRun(g_chain, *header, g_file);
    } else {
      if (!HuntSync()) return;
      uint8_t kind = 0;
      if (!ReadByteUnlessStopped(kind)) return;
      if (kind == k_special_marker) {
        if (!ReadByteUnlessStopped(g_chain.next_page)) {
          g_chain = {};
          return;
        }
        continue;
      }
      outcome = ReadStandardFile(kind, *header, g_file);
    }
    if (outcome == Outcome::Delivered) return;
    if (outcome == Outcome::Stopped) {
      g_chain = {};
      g_file.Clear();
      return;
    }
  }
}

uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_file.position >= g_file.length) return 0;
  const uint8_t byte = g_file.bytes[g_file.position++];
  if (g_file.position == g_file.length && g_file.verdict != nullptr)
    plugindef::Tell(g_file.verdict);
  return byte;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
