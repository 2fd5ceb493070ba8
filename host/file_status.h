// What the host can say of a file's bytes, and how a plug-in's reports map to it.
//
// The plug-ins speak only through their report texts; this is the one place that reads a
// verdict out of them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace nastro {

struct ReportLine;

enum class FileStatus : uint8_t { Ok, ChecksumError, Truncated, Unverified };

// "ok", "checksum error", "truncated", "unverified".
std::string_view StatusText(FileStatus status);
// A checksum error or a file cut off by the end of the tape.
bool IsDamaged(FileStatus status);

// The verdict a plug-in's reports give on a file it handed over whole.
FileStatus StatusFromReports(std::span<const ReportLine> reports);

}  // namespace nastro
