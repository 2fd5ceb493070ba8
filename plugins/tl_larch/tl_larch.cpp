// tl_larch: the "Poke" format.
//
// A file is one block: a 0x02 pilot, the countdown 9..1, start and end address (low byte
// first), the entry point (high byte first, the reverse of the addresses), then the
// file's bytes. No name, no checksum. Bits are sent most significant first, threshold 12.
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("poke");
using Codec = FormatCodec<k_format>;

constexpr uint8_t k_countdown_from = 9;

// The entry point is only reported: the host has no field for it.
struct PokeState {
  uint16_t StartAddress = 0;
  uint16_t EndAddress = 0;
  uint16_t EntryPoint = 0;
};

PokeState g_state;

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  // No block-type byte here: the byte after the countdown already is the start address's
  // low byte. The header is read and the buffer written even after a stop.
  const uint8_t start_low = Codec::SyncCountdown<k_countdown_from>();
  g_state.StartAddress = static_cast<uint16_t>(start_low | (Codec::ReadRawByte() << 8));
  g_state.EndAddress = ReadWordLowFirst<Codec>();
  g_state.EntryPoint = ReadWordHighFirst<Codec>();

  FillWithSpaces(header->FileName);
  header->StartAddress = g_state.StartAddress;
  header->EndAddress = g_state.EndAddress;
  if (HostSaysStop()) return;

  Tell("Found!");
  ReportAddresses(g_state.StartAddress, g_state.EndAddress);
  Tell("Program's entry point:", g_state.EntryPoint);
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadPlainByte<Codec>);
