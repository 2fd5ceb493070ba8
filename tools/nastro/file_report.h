// How one file found on a tape is shown: a text block for people, a JSON line for tools.
#pragma once

#include <filesystem>
#include <string>

#include "scanner.h"

namespace nastro::cli {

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

// The text block, several lines, each ending in a newline.
std::string TextBlock(const ReportedFile& reported);
// One JSON object on one line, ending in a newline.
std::string JsonLine(const ReportedFile& reported);

}  // namespace nastro::cli
