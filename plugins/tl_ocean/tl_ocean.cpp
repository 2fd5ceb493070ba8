// tl_ocean: the Ocean/Imagine loader, types F1, F2 and F3 ("Ocean/Imagine").
//
// A chain is a pilot of 0 pulses, one 1 pulse as sync, the byte $AA on F2 and F3, then
// 258-byte sub-blocks back to back: a memory-configuration flag ($00, or $01 when the
// loader banks out the ROMs and I/O), the page to load, and its 256 bytes. The chain ends
// where the page byte reads as the end mark: $00 on F1 and F2, whose trailers are 0 pulses,
// $02 on F3, whose trailer repeats the byte $02. Bits are sent least significant first. No
// name, no checksum: the files are unverified.
//
// With nothing to verify, a chain is taken for one only when it looks like what the
// loader was written for: a long pilot, a flag of $00 or $01, a page that is no end mark,
// and after the first page another flag or the end of the chain. Novaload starts the same
// way (0 pilot, 1 sync, $AA) with a shorter pilot; its first byte after $AA is never a
// flag of a multi-page chain, and the pilot length after $AA keeps the rest apart.
//
// Each search hands out one run of consecutive pages as a file: FindHeader reads the run
// into a buffer, ReadByte serves it. Where the chain goes on at a page that does not
// follow, the next search reads on from there. A run the tape cuts short in a page keeps
// its whole pages and says so with "Data block cut short at:"; the type is told with the
// run that meets the chain's end mark.
#include <cstddef>
#include <cstdint>

#include "format_registry.h"
#include "paced_reader.h"
#include "plugin_record.h"
#include "reports.h"

namespace {

using namespace plugindef;
// Host units (1/44100 s): a 0 is $24 TAP units (12.9), a 1 is $56 (30.8); the loader's
// timer splits them at 480 cycles ($3B units, 21.1).
constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("ocean");
constexpr int32_t k_threshold = WholeUnits(k_format.threshold);
// A pilot pulse is a 0 that is no hiss spike; a sync pulse is a 1 that is no pause.
constexpr int32_t k_shortest_zero = 6;
constexpr int32_t k_longest_one = 60;
using PulseReader = PacedReader<k_threshold, SameBitOrder(k_format.order)>;

constexpr uint8_t k_type_byte = 0xAA;
constexpr uint8_t k_end_mark = 0x00;
constexpr uint8_t k_end_mark_f3 = 0x02;
constexpr uint8_t k_highest_flag = 0x01;
constexpr std::size_t k_page_size = 256;
// A chain loads each page once at most; a longer one has run into something else.
constexpr std::size_t k_max_pages = 256;
// Pilots run 3000 to 13000 pulses. F1 starts with a flag, which no other 0-pilot loader
// does, so a pilot cut by damage may be shorter; after $AA, Novaload's own pilots (about
// 2000) are what a shorter one would be.
constexpr uint32_t k_min_pilot = 1000;
constexpr uint32_t k_min_pilot_after_type_byte = 2800;

constexpr const char* k_cut_short = "Data block cut short at:";

// The run of consecutive pages being read and handed out.
struct Run {
  uint8_t first_page = 0;
  uint8_t data[k_max_pages][k_page_size]{};
  std::size_t pages = 0;
  std::size_t position = 0;
  // The tape ended, or the host said stop, inside the page after the last whole one.
  bool cut = false;
};

// A sub-block header read after a run, whose page does not follow it: the next search
// starts its run there, without a pilot.
struct Continuation {
  bool pending = false;
  bool typed = false;
  uint8_t flag = 0;
  uint8_t page = 0;
};

PulseReader g_reader;
Run g_run;
Continuation g_next;

bool IsPilotPulse(int32_t length) noexcept {
  return length >= k_shortest_zero && length <= k_threshold;
}

// Hunts a pilot of at least k_min_pilot 0 pulses and the 1 after it; `pilot` starts at
// `carried` (pilot already counted) and ends as the pilot's length. Spikes shorter than
// any pulse neither count nor break a pilot; a pause does. False once stopped.
bool FindSync(uint32_t carried, uint32_t& pilot) noexcept {
  uint32_t run = carried;
  for (;;) {
    int32_t length = 0;
    if (!g_reader.Next(length)) return false;
    if (IsPilotPulse(length)) {
      ++run;
    } else if (length >= k_shortest_zero) {
      if (length <= k_longest_one && run >= k_min_pilot) {
        pilot = run;
        return true;
      }
      run = 0;
    }
  }
}

bool IsEnd(uint8_t flag, uint8_t page, bool typed) noexcept {
  return page == k_end_mark || (typed && flag == k_end_mark_f3 && page == k_end_mark_f3);
}

// One page's 256 bytes onto the run. False once stopped.
bool ReadPage() noexcept {
  uint8_t* data = g_run.data[g_run.pages];
  for (std::size_t i = 0; i < k_page_size; ++i) {
    if (!g_reader.Byte(data[i])) return false;
  }
  ++g_run.pages;
  return true;
}

// Where a chain begins: the sync, the type byte and the first sub-block's flag and page.
enum class Start : uint8_t { Found, NotAChain, Stopped };

struct ChainStart {
  bool typed = false;
  uint8_t page = 0;
  // Pilot pulses already counted, when what followed a lone 1 was more pilot.
  uint32_t pilot_left = 0;
};

Start ReadStart(uint32_t pilot, ChainStart& start) noexcept {
  uint8_t first = 0;
  uint8_t second = 0;
  if (!g_reader.Byte(first) || !g_reader.Byte(second)) return Start::Stopped;
  if (first == 0 && second == 0) {
    // A stray pulse in the pilot, which goes on.
    start.pilot_left = pilot + 1 + 16;
    return Start::NotAChain;
  }
  start.typed = first == k_type_byte;
  uint8_t flag = first;
  uint8_t page = second;
  if (start.typed) {
    if (pilot < k_min_pilot_after_type_byte) return Start::NotAChain;
    flag = second;
    if (!g_reader.Byte(page)) return Start::Stopped;
  }
  if (flag > k_highest_flag || IsEnd(flag, page, start.typed)) return Start::NotAChain;
  start.page = page;
  return Start::Found;
}

uint16_t PageAddress(uint8_t page) noexcept {
  return static_cast<uint16_t>(page << 8);
}

// Hands out the run read: its range, the type where the chain ended with it, and where
// the tape cut it short.
void Deliver(TapeHeader* header, const char* type) noexcept {
  const uint16_t start = PageAddress(g_run.first_page);
  const auto end = static_cast<uint16_t>(start + g_run.pages * k_page_size);
  header->StartAddress = start;
  header->EndAddress = end;
  FillWithSpaces(header->FileName);
  Tell("End address:", end);
  if (type != nullptr) Tell(type);
  if (g_run.cut) Tell(k_cut_short, end);
}

const char* TypeReport(bool typed, uint8_t page) noexcept {
  if (!typed) return "Type F1";
  return page == k_end_mark_f3 ? "Type F3" : "Type F2";
}

// Reads the run on from the sub-block header after its first page: pages while they
// follow each other, up to the chain's end mark or the first page that does not follow,
// which the next search starts from; then hands the run out.
void FinishRun(TapeHeader* header, bool typed, uint8_t flag, uint8_t page) noexcept {
  const char* type = nullptr;
  for (;;) {
    if (IsEnd(flag, page, typed)) {
      type = TypeReport(typed, page);
      break;
    }
    if (g_run.first_page + g_run.pages != page || g_run.pages == k_max_pages) {
      g_next = Continuation{true, typed, flag, page};
      break;
    }
    if (!ReadPage()) {
      g_run.cut = true;
      break;
    }
    // A chain the tape ends right after a whole page has all its bytes.
    if (!g_reader.Byte(flag) || !g_reader.Byte(page)) break;
  }
  Deliver(header, type);
}

void BeginRun(uint8_t page) noexcept {
  g_run.first_page = page;
  g_run.pages = 0;
  g_run.position = 0;
  g_run.cut = false;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_reader.Begin();
  if (g_next.pending) {
    // The chain goes on at a page that does not follow the last run.
    const Continuation next = g_next;
    g_next.pending = false;
    BeginRun(next.page);
    // A run whose first page the tape cuts short holds nothing.
    if (!ReadPage()) return;
    Tell("Found");
    Tell("Start address:", PageAddress(next.page));
    uint8_t flag = 0;
    uint8_t page = 0;
    if (g_reader.Byte(flag) && g_reader.Byte(page)) {
      FinishRun(header, next.typed, flag, page);
    } else {
      Deliver(header, nullptr);
    }
    return;
  }
  uint32_t carried = 0;
  for (;;) {
    uint32_t pilot = 0;
    if (!FindSync(carried, pilot)) return;
    ChainStart start;
    const Start found = ReadStart(pilot, start);
    carried = start.pilot_left;
    if (found == Start::Stopped) return;
    if (found == Start::NotAChain) continue;

    // The first page and the header after it must still look like a chain.
    BeginRun(start.page);
    uint8_t flag = 0;
    uint8_t page = 0;
    if (!ReadPage() || !g_reader.Byte(flag) || !g_reader.Byte(page)) return;
    if (flag > k_highest_flag && !IsEnd(flag, page, start.typed)) continue;
    Tell("Found");
    Tell("Start address:", PageAddress(start.page));
    FinishRun(header, start.typed, flag, page);
    return;
  }
}

// Reads no pulses. A host that reads past the run gets zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_run.position >= g_run.pages * k_page_size) return 0;
  const uint8_t value = g_run.data[g_run.position / k_page_size][g_run.position % k_page_size];
  ++g_run.position;
  return value;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
