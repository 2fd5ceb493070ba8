/*
 * Turns a file's report lines into one status by taking the worst verdict among them, and picks
 * the end address and the length before a cut out of the same lines. Severity orders the statuses
 * for that choice, and StatusText gives each status a short lower-case name.
 */
#include "file_status.h"

#include <algorithm>

#include "session.h"

namespace nastro {
namespace {

// tl_maple's texts besides the verdicts every checksummed format gives.
constexpr std::string_view k_report_successful = "Successful";
constexpr std::string_view k_report_checksum_error = "Checksum error!";
constexpr std::string_view k_report_copies_disagree = "Copies disagree!";
constexpr std::string_view k_report_no_header = "No header";
constexpr std::string_view k_report_no_data = "No data";
// Also matched by BytesBeforeCut, which reads the address in that line's value.
constexpr std::string_view k_report_cut_short = "Data block cut short at:";

// Higher is worse.
int Severity(FileStatus status) {
  // Unverified ranks lowest, so any recognised verdict replaces it; truncated and checksum error
  // rank equal as the worst.
  switch (status) {
    case FileStatus::Unverified:
      return 0;
    case FileStatus::Ok:
      return 1;
    case FileStatus::NoHeader:
      return 2;
    case FileStatus::NoData:
      return 3;
    case FileStatus::CopiesDisagree:
      return 4;
    case FileStatus::Truncated:
    case FileStatus::ChecksumError:
      return 5;
  }
  return 0;
}

}  // namespace

std::string_view StatusText(FileStatus status) {
  switch (status) {
    case FileStatus::Ok:
      return "ok";
    case FileStatus::ChecksumError:
      return "checksum error";
    case FileStatus::Truncated:
      return "truncated";
    case FileStatus::Unverified:
      return "unverified";
    case FileStatus::CopiesDisagree:
      return "copies disagree";
    case FileStatus::NoHeader:
      return "no header";
    case FileStatus::NoData:
      return "no data";
  }
  return "unverified";
}

bool IsDamaged(FileStatus status) {
  // NoHeader, NoData, CopiesDisagree, Truncated and ChecksumError all count as damaged.
  return status != FileStatus::Ok && status != FileStatus::Unverified;
}

FileStatus StatusFromReports(std::span<const ReportLine> reports) {
  FileStatus status = FileStatus::Unverified;
  for (const ReportLine& line : reports) {
    // A line with any other text counts as Unverified, which never raises the status.
    FileStatus said = FileStatus::Unverified;
    if (line.text == k_report_checksum_error) {
      said = FileStatus::ChecksumError;
    } else if (line.text == k_report_copies_disagree) {
      said = FileStatus::CopiesDisagree;
    } else if (line.text == k_report_cut_short) {
      said = FileStatus::Truncated;
    } else if (line.text == k_report_no_data) {
      said = FileStatus::NoData;
    } else if (line.text == k_report_no_header) {
      said = FileStatus::NoHeader;
    } else if (line.text == k_report_successful) {
      said = FileStatus::Ok;
    }
    // For lines "Successful" then "Checksum error!", severity goes from 1 to 5, giving
    // ChecksumError. When both sides rank equal, std::max keeps the first, so the status found
    // earlier stays.
    status = std::max(status, said,
                      [](FileStatus a, FileStatus b) { return Severity(a) < Severity(b); });
  }
  return status;
}

std::optional<uint16_t> ReportedEnd(std::span<const ReportLine> reports) {
  for (const ReportLine& line : reports) {
    // Only the first such line counts.
    if (line.text == "End address:") return line.value;
  }
  return std::nullopt;
}

std::optional<uint16_t> BytesBeforeCut(std::span<const ReportLine> reports, uint16_t start) {
  for (const ReportLine& line : reports) {
    // For a cut at 0x1234 in a block starting at 0x1200, this gives 0x34, which is 52 bytes read
    // before the cut.
    if (line.text == k_report_cut_short) return static_cast<uint16_t>(line.value - start);
  }
  return std::nullopt;
}

}  // namespace nastro
