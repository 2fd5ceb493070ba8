#include "file_status.h"

#include "session.h"

namespace nastro {
namespace {

constexpr std::string_view k_report_successful = "Successful";
constexpr std::string_view k_report_checksum_error = "Checksum error!";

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
  }
  return "unverified";
}

bool IsDamaged(FileStatus status) {
  return status == FileStatus::ChecksumError || status == FileStatus::Truncated;
}

FileStatus StatusFromReports(std::span<const ReportLine> reports) {
  FileStatus status = FileStatus::Unverified;
  for (const ReportLine& line : reports) {
    if (line.text == k_report_checksum_error) return FileStatus::ChecksumError;
    if (line.text == k_report_successful) status = FileStatus::Ok;
  }
  return status;
}

}  // namespace nastro
