// How one file found on a tape is shown: a line for people, a JSON line for tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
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

// The widths that keep the lines of a tape's files in columns whatever their names, times,
// speeds and statuses; at least those of a short line.
struct TextColumns {
  std::size_t format = 10;
  std::size_t name = 18;     // a quoted name of 16 letters
  std::size_t position = 6;  // "0:00.0"
  std::size_t speed = 0;     // " (speed 1.250)" where some file was read at another speed
  std::size_t status = 10;
};
TextColumns ColumnsFor(std::span<const FoundFile> files);

// One line: format, name, range, size, position, speed, status and the file written; ends
// in a newline.
std::string TextLine(const ReportedFile& reported, const TextColumns& columns = {});
// The plug-in's own report lines, indented under the file's line; each ends in a newline.
std::string VerboseLines(const ReportedFile& reported);
// One JSON object on one line, ending in a newline.
std::string JsonLine(const ReportedFile& reported);
// The JSON line marked as a file record, beside the tape records of `extract --json` and
// `info --json`.
std::string JsonFileRecord(const ReportedFile& reported);

}  // namespace nastro::cli
