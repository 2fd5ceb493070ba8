// tl_cedar: the "I Magnifici Sette" format.
//
// A file is one block: a 0x02 pilot (the first byte found bit by bit), the marker bytes
// 0x52 0x42, start and end address (low byte first), the file's bytes, then the XOR of
// them all. No name. Bits are sent least significant first, threshold 16.
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("magnifici");
using Codec = FormatCodec<k_format>;

constexpr uint8_t k_marker_first = 0x52;
constexpr uint8_t k_marker_second = 0x42;

PluginState g_state;

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  // After a stop the marker sync still reads what it has left, and the four address
  // bytes are read and the buffer written all the same.
  Codec::SyncMarker<k_marker_first, k_marker_second>();
  const uint16_t start = ReadWordLowFirst<Codec>();
  const uint16_t end = ReadWordLowFirst<Codec>();
  g_state.Begin(start, end);

  header->StartAddress = start;
  header->EndAddress = end;
  FillWithSpaces(header->FileName);
  if (HostSaysStop()) return;

  Tell("Found");
  ReportAddresses(start, end);
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadCheckedByte<Codec, g_state>);
