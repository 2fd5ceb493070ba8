// A test-only plug-in that exposes the pulse primitives one by one through the real ABI.
// It is built twice, with the constants of an MSB-first and an LSB-first format.
//
// The caller picks the primitive with header->StartAddress and reads the result back
// from header->FileName[0]:
//   1 SyncCountdown from 9    2 SyncCountdown from 16    3 SyncMarker 0x52 0x42
//   4 ReadRawByte             5 ReadBit
//   6 prepare ReadCheckedByte: start = FileName[0..1], end = FileName[2..3], low first
// ReadByte is ReadCheckedByte.
#include "plugin_record.h"
#include "pulse_primitives.h"

namespace {

using namespace plugindef;
using Codec = PulseCodec<PROBE_THRESHOLD, PROBE_ORDER>;

PluginState g_state;

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  uint8_t result = 0;
  switch (header->StartAddress) {
    case 1:
      result = Codec::SyncCountdown<9>();
      break;
    case 2:
      result = Codec::SyncCountdown<16>();
      break;
    case 3:
      Codec::SyncMarker<0x52, 0x42>();
      break;
    case 4:
      result = Codec::ReadRawByte();
      break;
    case 5:
      result = Codec::ReadBit();
      break;
    case 6:
      g_state.Begin(static_cast<uint16_t>(header->FileName[0] | (header->FileName[1] << 8)),
                    static_cast<uint16_t>(header->FileName[2] | (header->FileName[3] << 8)));
      break;
    default:
      break;
  }
  header->FileName[0] = result;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord("probe", &FindHeader, &ReadCheckedByte<Codec, g_state>);
