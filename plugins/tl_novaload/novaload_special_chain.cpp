/*
 * Reads one contiguous run of Novaload Special pages into the delivery. Each page is read whole,
 * checked by Page, and appended. The run ends at a page number of 0, a stop, a trailer page, or a
 * number that does not follow on; that number is kept in the Chain for the next call.
 */
#include "novaload_special_chain.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "reports.h"

namespace tl_novaload {
namespace {

using plugindef::Tell;

struct Page {
  uint8_t number = 0;
  uint8_t bytes[k_page_size];
  uint8_t check = 0;

  [[nodiscard]] bool Holds() const noexcept {
    uint8_t sum = number;
    for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
    // The check covers the page number as well as the bytes, mod 256: number $08 with bytes
    // summing to $F0 needs check $F8.
    return sum == check;
  }
  // The trailing tone read as a page after a few stray pulses at its start (which some
  // originals carry): a number, then nothing but 0s.
  [[nodiscard]] bool IsTrailer() const noexcept {
    return check == 0 &&
           std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t byte) { return byte == 0; });
  }
};

uint16_t PageAddress(uint8_t number) noexcept {
  // Page $08 loads at $0800.
  return static_cast<uint16_t>(number << 8);
}

}  // namespace

Outcome ReadSpecialRun(Chain& chain, TapeHeader& header, Delivery& file) noexcept {
  file.Clear();
  Page page;
  page.number = std::exchange(chain.next_page, 0);
  const uint16_t start = PageAddress(page.number);
  bool all_hold = true;
  bool reported = false;
  for (;;) {
    std::size_t read = 0;
    bool stopped = false;
    for (; read < k_page_size && !stopped; ++read)
      stopped = !ReadByteUnlessStopped(page.bytes[read]);
    // The loop also counted the byte whose read was stopped, which may hold zeros served past the
    // tape's end; this drops it from the cut file.
    if (stopped) --read;
    stopped = stopped || !ReadByteUnlessStopped(page.check);
    if (stopped) {
      if (!reported) return Outcome::Stopped;
      for (std::size_t i = 0; i < read; ++i) file.Append(page.bytes[i]);
      header.EndAddress = static_cast<uint16_t>(PageAddress(page.number) + k_page_size);
      Tell("End address:", header.EndAddress);
      ReportCut(file, start);
      return Outcome::Delivered;
    }
    const bool holds = page.Holds();
    // A failing page of all zeros is the trailing tone and ends the run; any other failing page is
    // kept and only spoils the verdict.
    if (!holds && page.IsTrailer()) break;
    all_hold = all_hold && holds;
    for (const uint8_t byte : page.bytes) file.Append(byte);
    if (!reported) {
      plugindef::FillWithSpaces(header.FileName);
      header.StartAddress = start;
      Tell("Found Novaload Special");
      Tell("Start address:", start);
      reported = true;
    }

    uint8_t next = 0;
    if (!ReadByteUnlessStopped(next) || next == 0) break;
    // A jump, or any page after $FF, begins the next run; its number is already read, so the chain
    // keeps it.
    if (next != static_cast<uint8_t>(page.number + 1) || page.number == UINT8_MAX) {
      chain.next_page = next;
      break;
    }
    page.number = next;
  }
  if (!reported) return Outcome::NotAFile;
  // The sum wraps in 16 bits, so a run of page $FF alone ends at $FF00 + 256 = $0000.
  header.EndAddress = static_cast<uint16_t>(start + file.length);
  Tell("End address:", header.EndAddress);
  file.verdict = all_hold ? k_successful : k_checksum_error;
  return Outcome::Delivered;
}

}  // namespace tl_novaload
