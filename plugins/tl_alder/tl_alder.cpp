// tl_alder: the "Caricamento chiocciola" format.
//
// A small loader in the standard format comes first, 0x02BA to 0x032C, and the fast
// file's addresses are written into the loader's own bytes. The sibling plug-in tl_maple
// reads the loader; this plug-in picks the addresses out of it, takes the name from the
// loader's header, and reads the fast part itself: a 0x02 pilot, a countdown from 16, one
// spare byte, then the file. Bits are sent most significant first, threshold 12, and
// there is no checksum.
#include <cstdint>

#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_primitives.h"
#include "reports.h"
#include "sibling.h"

namespace {

using namespace plugindef;
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("chiocciola");
using Codec = FormatCodec<k_format>;

constexpr uint16_t k_loader_start = 0x02BA;
constexpr uint16_t k_loader_end = 0x032C;
// The loader's 5th byte: 0xA5 when the start address is in its bytes, 0xAD when the
// file always starts at the BASIC start.
constexpr uint8_t k_mode_address_in_loader = 0xA5;
constexpr uint8_t k_mode_basic_start = 0xAD;
constexpr uint16_t k_basic_start = 0x0801;
constexpr uint8_t k_countdown_from = 16;

// Reads count loader bytes and returns the last.
uint8_t NthLoaderByte(tl_alder::Sibling& sibling, int count) noexcept {
  uint8_t byte = 0;
  for (int i = 0; i < count; ++i) byte = sibling.ReadByte();
  return byte;
}

bool IsLoader(const TapeHeader& header) noexcept {
  return header.StartAddress == k_loader_start && header.EndAddress == k_loader_end;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  uint16_t start = 0;
  uint16_t end = 0;
  uint8_t name[k_name_length];
  {
    tl_alder::Sibling sibling;
    if (!sibling.Bind()) return;
    // Zeroed: after a stop the sibling may return without writing it, and it is used all
    // the same.
    TapeHeader loader{};
    uint8_t mode = 0;
    for (;;) {
      do {
        sibling.FindHeader(loader);
      } while (!IsLoader(loader) && !HostSaysStop());
      mode = NthLoaderByte(sibling, 5);
      if (mode == k_mode_address_in_loader || mode == k_mode_basic_start || HostSaysStop()) break;
    }
    // Loader bytes 76, 83, 90 and 94.
    const uint8_t start_low = NthLoaderByte(sibling, 71);
    const uint8_t end_high = NthLoaderByte(sibling, 7);
    const uint8_t end_low = NthLoaderByte(sibling, 7);
    const uint8_t start_high = NthLoaderByte(sibling, 4);
    start = mode == k_mode_address_in_loader ? static_cast<uint16_t>(start_low | (start_high << 8))
                                             : k_basic_start;
    end = static_cast<uint16_t>((end_high << 8) | end_low);
    for (std::size_t i = 0; i < k_name_length; ++i) name[i] = loader.FileName[i];
  }  // The sibling is released here, before this plug-in reads a pulse of its own.

  Codec::SyncCountdown<k_countdown_from>();  // the spare byte after the countdown is dropped
  if (HostSaysStop()) return;

  ReportFoundName(name);
  ReportAddresses(start, end);
  for (std::size_t i = 0; i < k_name_length; ++i) header->FileName[i] = name[i];
  header->StartAddress = start;
  header->EndAddress = end;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadPlainByte<Codec>);
