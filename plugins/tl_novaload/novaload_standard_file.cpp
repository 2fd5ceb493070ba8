#include "novaload_standard_file.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "reports.h"

namespace tl_novaload {
namespace {

using plugindef::Tell;

// The header stores the load address less 256 and the length plus 256.
constexpr uint16_t k_field_offset = 256;
constexpr uint8_t k_space = 0x20;

// One running 8-bit sum from the name-length byte on, over every byte of the file, the
// checksum bytes included: each checksum byte is the sum of all before it.
struct RunningSum {
  uint8_t sum = 0;
  // The checksum byte read last, which the next one is checked against on its own too.
  uint8_t last_check = 0;
  uint8_t since_check = 0;
  bool all_hold = true;

  void Add(uint8_t byte) noexcept {
    sum = static_cast<uint8_t>(sum + byte);
    since_check = static_cast<uint8_t>(since_check + byte);
  }
  // Whether a checksum byte bears out the bytes since the previous one: it matches the
  // sum of all bytes before it as read, or (after a misread byte before the previous
  // checksum byte) that checksum byte doubled and the bytes since. Only the first match
  // makes a file "Successful".
  bool Check(uint8_t check) noexcept {
    const bool holds = check == sum;
    const bool alone = check == static_cast<uint8_t>(2 * last_check + since_check);
    all_hold = all_hold && holds;
    Add(check);
    last_check = check;
    since_check = 0;
    return holds || alone;
  }
};

struct Header {
  uint8_t name[plugindef::k_name_length];
  uint16_t start = 0;
  uint16_t end = 0;
  uint16_t written_length = 0;
  // The bytes the loader loads: end - start, as the loader counts; the length field where
  // that says none.
  uint16_t length = 0;
  bool consistent = false;  // the length field says what the addresses say
};

bool ReadWord(RunningSum& sum, uint16_t& word) noexcept {
  uint8_t low = 0;
  uint8_t high = 0;
  if (!ReadByteUnlessStopped(low) || !ReadByteUnlessStopped(high)) return false;
  sum.Add(low);
  sum.Add(high);
  word = static_cast<uint16_t>(low | (high << 8));
  return true;
}

bool ReadHeader(uint8_t name_length, RunningSum& sum, Header& header) noexcept {
  std::fill(std::begin(header.name), std::end(header.name), k_space);
  for (std::size_t i = 0; i < name_length; ++i) {
    uint8_t byte = 0;
    if (!ReadByteUnlessStopped(byte)) return false;
    sum.Add(byte);
    if (i < plugindef::k_name_length) header.name[i] = byte;
  }
  uint16_t load_field = 0;
  if (!ReadWord(sum, load_field) || !ReadWord(sum, header.end) ||
      !ReadWord(sum, header.written_length)) {
    return false;
  }
  header.start = static_cast<uint16_t>(load_field + k_field_offset);
  const auto by_addresses = static_cast<uint16_t>(header.end - header.start);
  const auto by_field = static_cast<uint16_t>(header.written_length - k_field_offset);
  header.consistent = by_addresses == by_field;
  header.length = by_addresses != 0 ? by_addresses : by_field;
  return true;
}

void Report(const Header& header) noexcept {
  plugindef::ReportFoundName(header.name);
  plugindef::ReportAddresses(header.start, header.end);
  if (!header.consistent) Tell("Length field disagrees:", header.written_length);
}

}  // namespace

Outcome ReadStandardFile(uint8_t name_length, TapeHeader& tape_header, Delivery& file) noexcept {
  RunningSum sum;
  sum.Add(name_length);
  Header header;
  if (!ReadHeader(name_length, sum, header)) return Outcome::Stopped;
  if (header.length == 0) return Outcome::NotAFile;

  uint8_t check = 0;
  if (!ReadByteUnlessStopped(check)) return Outcome::Stopped;
  const bool header_holds = sum.Check(check);

  // A stream that only looks like a header (another loader's pages behind the same
  // lead-in) is told apart by its checks: the header's checksum, the length field, and the
  // first sub-block's own checksum, of which two must agree before the file is reported.
  bool reported = false;
  const auto confirm = [&](bool first_block_holds) {
    if (reported) return true;
    const int agreeing =
        (header_holds ? 1 : 0) + (header.consistent ? 1 : 0) + (first_block_holds ? 1 : 0);
    if (agreeing < 2) return false;
    for (std::size_t i = 0; i < plugindef::k_name_length; ++i)
      tape_header.FileName[i] = header.name[i];
    tape_header.StartAddress = header.start;
    tape_header.EndAddress = header.end;
    Report(header);
    reported = true;
    return true;
  };
  // The host stopped the reading: a file already reported is cut short where it stopped;
  // one not yet reported stands on its header alone.
  const auto stopped = [&] {
    if (!confirm(false)) return Outcome::Stopped;
    ReportCut(file, header.start);
    return Outcome::Delivered;
  };

  file.Clear();
  std::size_t remaining = header.length;
  while (remaining != 0) {
    const std::size_t block = std::min(remaining, k_page_size);
    for (std::size_t i = 0; i < block; ++i) {
      uint8_t byte = 0;
      if (!ReadByteUnlessStopped(byte)) return stopped();
      sum.Add(byte);
      file.Append(byte);
    }
    remaining -= block;
    if (!ReadByteUnlessStopped(check)) return stopped();
    const bool block_holds = sum.Check(check);
    if (!confirm(block_holds)) return Outcome::NotAFile;
  }
  file.verdict = sum.all_hold ? k_successful : k_checksum_error;
  return Outcome::Delivered;
}

}  // namespace tl_novaload
