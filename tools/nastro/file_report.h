// How one file found on a tape is shown: a line for people, a JSON line for tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "scanner.h"

namespace nastro::cli {

// How much a run prints: -q only errors; the default one line per file and a summary per
// tape; -v also each plug-in's own report lines.
enum class Verbosity : uint8_t { Quiet, Normal, Verbose };

struct ReportedFile {
  const FoundFile& file;
  std::string tape;    // the tape as the user named it
  std::string output;  // where the .prg was written, as the user would name it
};

// "0:12.3": minutes, seconds and tenths.
std::string FormatPosition(double seconds);
// "$0801-$0ABF".
std::string FormatRange(uint16_t start, uint16_t end);
// A report line as shown: the text, and the value in hex where it is an address.
std::string FormatReportLine(const ReportLine& line);
// The status as shown: "ok", or "truncated (40 of 100 bytes)" for a file cut short.
std::string StatusDetail(const FoundFile& file);

// One line: format, name, range, size, position, status and the file written; ends in a
// newline.
std::string TextLine(const ReportedFile& reported);
// The plug-in's own report lines, indented under the file's line; each ends in a newline.
std::string VerboseLines(const ReportedFile& reported);
// One JSON object on one line, ending in a newline.
std::string JsonLine(const ReportedFile& reported);
// The JSON line marked as a file record, beside the tape records of `extract --json` and
// `info --json`.
std::string JsonFileRecord(const ReportedFile& reported);

}  // namespace nastro::cli
