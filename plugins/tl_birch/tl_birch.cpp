// tl_birch: the "Com 64" format.
//
// A file is two blocks, each opened by a 0x02 pilot and the countdown 9..1. The header
// block's first byte is its type (0 marks a block that is not a header), then 192 bytes:
// start and end address (low byte first), one unused byte, the 16-byte name and 171
// unused bytes. The data block's first byte is unused; the file's bytes follow, then the
// XOR of them all. Bits are sent most significant first, threshold 22.
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("com64");
using Codec = FormatCodec<k_format>;

constexpr uint8_t k_countdown_from = 9;
constexpr uint8_t k_not_a_header = 0;
constexpr int k_unused_after_addresses = 1;
constexpr int k_unused_after_name = 171;

PluginState g_state;

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  // The host is asked after every sync, before the type is looked at. Once it has said
  // stop, the type is no longer tested: the next bytes are read as a header whatever they
  // hold, so the buffer is always written.
  for (;;) {
    const uint8_t block_type = Codec::SyncCountdown<k_countdown_from>();
    if (HostSaysStop() || block_type != k_not_a_header) break;
  }

  const uint16_t start = ReadWordLowFirst<Codec>();
  const uint16_t end = ReadWordLowFirst<Codec>();
  g_state.Begin(start, end);
  SkipBytes<Codec>(k_unused_after_addresses);

  uint8_t name[k_name_length];
  for (std::size_t i = 0; i < k_name_length; ++i) {
    name[i] = Codec::ReadRawByte();
    header->FileName[i] = name[i];
  }
  SkipBytes<Codec>(k_unused_after_name);

  // The data block's sync; the byte after its countdown is unused.
  Codec::SyncCountdown<k_countdown_from>();

  header->StartAddress = start;
  header->EndAddress = end;
  if (HostSaysStop()) return;

  ReportFoundName(name);
  ReportAddresses(start, end);
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadCheckedByte<Codec, g_state>);
