// What the host can say of a file's bytes, and how a plug-in's reports map to it.
//
// The plug-ins speak only through their report texts; this is the one place that reads a
// verdict out of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nastro {

struct ReportLine;

enum class FileStatus : uint8_t {
  Ok,
  ChecksumError,
  Truncated,
  Unverified,
  // Both recorded copies read a byte cleanly, with different values.
  CopiesDisagree,
  // A data block found with no header before it: name and load address are not the
  // tape's own.
  NoHeader,
  // A header whose data block is not on the tape: the file holds no bytes.
  NoData,
};

// Every status, best first: legends list them all, so none is left without a colour.
inline constexpr std::array k_file_statuses = {
    FileStatus::Ok,        FileStatus::Unverified,     FileStatus::ChecksumError,
    FileStatus::Truncated, FileStatus::CopiesDisagree, FileStatus::NoHeader,
    FileStatus::NoData,
};

// "ok", "checksum error", "truncated", "unverified", "copies disagree", "no header",
// "no data".
std::string_view StatusText(FileStatus status);
// Anything short of bytes verified or a format without a checksum: a checksum error,
// a file cut off by the end of the tape, copies that disagree, a missing header or
// missing data.
bool IsDamaged(FileStatus status);

// The verdict a plug-in's reports give on a file it handed over whole. A checksum error
// or a file cut short outranks copies that disagree, which outrank a missing header or
// data block.
FileStatus StatusFromReports(std::span<const ReportLine> reports);

// The end address a plug-in reported for a file (its "End address:" line).
std::optional<uint16_t> ReportedEnd(std::span<const ReportLine> reports);

// How many of a file's bytes are on the tape, when a plug-in that read the file ahead
// said where the tape cut it short: the address it gives, counted from the file's start.
std::optional<uint16_t> BytesBeforeCut(std::span<const ReportLine> reports, uint16_t start);

}  // namespace nastro
