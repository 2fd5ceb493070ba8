/*
 * Formats each found file for output as a column-aligned text line, the plug-in's report lines
 * under it, or a single JSON object. ColumnsFor measures every file of a tape with the same
 * helpers that TextLine prints with, so the widths it returns fit each line; callers pass them
 * back to TextLine.
 */
#include "file_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "output_names.h"
#include "tape_map.h"

namespace nastro::cli {
namespace {

constexpr std::string_view k_indent = "           ";

// A line carries an address when its value is nonzero or its text ends in a colon, so "Load
// address:" with value 0 still shows "$0000".
bool IsAddressMessage(const ReportLine& line) {
  return line.value != 0 || line.text.ends_with(':');
}

std::string QuotedName(const FoundFile& file) {
  const std::string name = TapeNameText(file.name);
  return name.empty() ? "(no name)" : "\"" + name + "\"";
}

std::string SpeedNote(const FoundFile& file) {
  // A file at speed exactly 1.0 gets no note, so the speed column stays zero wide unless some file
  // differs.
  return file.speed == 1.0 ? std::string() : fmt::format(" (speed {:.3f})", file.speed);
}

}  // namespace

std::string FormatPosition(double seconds) {
  // Truncates to tenths and clamps negatives to zero: 72.35 s gives 723 tenths, printed as 1:12.3;
  // minutes are not wrapped into hours.
  const auto tenths = static_cast<long long>(std::floor(std::max(seconds, 0.0) * 10));
  return fmt::format("{}:{:02}.{}", tenths / 600, (tenths / 10) % 60, tenths % 10);
}

std::string FormatRange(uint16_t start, uint16_t end) {
  return fmt::format("${:04X}-${:04X}", start, end);
}

std::string FormatReportLine(const ReportLine& line) {
  std::string text = PrintableText(line.text);
  if (IsAddressMessage(line)) text += fmt::format(" ${:04X}", line.value);
  return text;
}

std::string StatusDetail(const FoundFile& file) {
  if (file.status == FileStatus::Truncated) {
    return fmt::format("{} ({} of {} bytes)", StatusText(file.status), file.bytes_read(),
                       file.announced_size());
  }
  return std::string(StatusText(file.status));
}

TextColumns ColumnsFor(std::span<const FoundFile> files) {
  TextColumns columns;
  for (const FoundFile& file : files) {
    columns.format = std::max(columns.format, file.format.size());
    columns.name = std::max(columns.name, QuotedName(file).size());
    columns.position = std::max(columns.position, FormatPosition(file.position_seconds).size());
    columns.speed = std::max(columns.speed, SpeedNote(file).size());
    columns.status = std::max(columns.status, StatusDetail(file).size());
  }
  return columns;
}

std::string TextLine(const ReportedFile& reported, const TextColumns& columns) {
  const FoundFile& file = reported.file;
  // Size and position are right-aligned, the other fields left-aligned and padded to the widths
  // from ColumnsFor.
  const std::string line = fmt::format(
      "{:<{}} {:<{}} {}  {:>5} bytes  at {:>{}}{:<{}}", file.format, columns.format,
      QuotedName(file), columns.name, FormatRange(file.start, file.end), file.bytes_read(),
      FormatPosition(file.position_seconds), columns.position, SpeedNote(file), columns.speed);
  // With no output path the status ends the line unpadded; otherwise it is padded to its column so
  // the arrows line up.
  if (reported.output.empty()) return fmt::format("{}  {}\n", line, StatusDetail(file));
  return fmt::format("{}  {:<{}}  -> {}\n", line, StatusDetail(file), columns.status,
                     reported.output);
}

std::string VerboseLines(const ReportedFile& reported) {
  std::string lines;
  for (const ReportLine& line : reported.file.reports) {
    lines += fmt::format("{}{}\n", k_indent, FormatReportLine(line));
  }
  return lines;
}

std::string JsonLine(const ReportedFile& reported) {
  const FoundFile& file = reported.file;
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  for (const ReportLine& line : file.reports) {
    reports.push_back({{"text", PrintableText(line.text)}, {"value", line.value}});
  }
  std::string name_hex;
  // The raw name bytes as uppercase hex, two digits each, so the exact bytes are kept beside the
  // text name.
  for (uint8_t byte : file.name) name_hex += fmt::format("{:02X}", byte);
  // Positions are rounded to milliseconds, so 12.34567 s is written as 12.346.
  const nlohmann::ordered_json object = {
      {"tape", reported.tape},
      {"format", file.format},
      {"plugin", file.plugin_file},
      {"name", TapeNameText(file.name)},
      {"name_hex", name_hex},
      {"start", file.start},
      {"end", file.end},
      {"range", FormatRange(file.start, file.end)},
      {"size", file.bytes_read()},
      {"announced_size", file.announced_size()},
      {"position", std::round(file.position_seconds * 1000) / 1000},
      {"position_text", FormatPosition(file.position_seconds)},
      {"position_end", std::round(core::FileSpan(file).end * 1000) / 1000},
      {"speed", file.speed},
      {"status", StatusText(file.status)},
      {"reports", reports},
      {"output", reported.output},
  };
  // The tape path is the only field not made printable; a bad byte there must not throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string JsonFileRecord(const ReportedFile& reported) {
  // JsonLine's compact dump begins with an opening brace; dropping it and prefixing one with
  // "type" makes that key first: {"type":"file","tape":...}.
  return R"({"type":"file",)" + JsonLine(reported).substr(1);
}

}  // namespace nastro::cli
