#include "file_report.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "output_names.h"

namespace nastro::cli {
namespace {

std::string DisplayName(const FoundFile& file) {
  // The same spelling as the file name, so what is printed is what is on disk; only the
  // "noname" stand-in is left out.
  std::size_t length = file.name.size();
  while (length > 0 && (file.name[length - 1] == 0x20 || file.name[length - 1] == 0xA0)) --length;
  if (length == 0) return "";
  return FileStemForTapeName(std::span(file.name.data(), length));
}

bool IsAddressMessage(const ReportLine& line) { return line.value != 0 || line.text.ends_with(':'); }

}  // namespace

std::string FormatPosition(double seconds) {
  const auto tenths = static_cast<long long>(std::floor(std::max(seconds, 0.0) * 10));
  return fmt::format("{}:{:02}.{}", tenths / 600, (tenths / 10) % 60, tenths % 10);
}

std::string FormatRange(uint16_t start, uint16_t end) { return fmt::format("${:04X}-${:04X}", start, end); }

std::string FormatReportLine(const ReportLine& line) {
  std::string text = PrintableText(line.text);
  if (IsAddressMessage(line)) text += fmt::format(" ${:04X}", line.value);
  return text;
}

std::string TextBlock(const ReportedFile& reported) {
  const FoundFile& file = reported.file;
  std::string block = fmt::format("{:<10} \"{}\"  {}  {} bytes  at {}", file.format, DisplayName(file),
                                  FormatRange(file.start, file.end), file.data.size(),
                                  FormatPosition(file.position_seconds));
  if (file.speed != 1.0) block += fmt::format(" (speed {:.3f})", file.speed);
  block += fmt::format("  {}\n", StatusText(file.status));
  if (file.status == FileStatus::Truncated) {
    block += fmt::format("           the tape ends after {} of {} bytes\n", file.data.size(),
                         file.announced_size());
  }
  for (const ReportLine& line : file.reports) block += fmt::format("           {}\n", FormatReportLine(line));
  if (!reported.output.empty()) block += fmt::format("           -> {}\n", reported.output);
  return block;
}

std::string JsonLine(const ReportedFile& reported) {
  const FoundFile& file = reported.file;
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  for (const ReportLine& line : file.reports) {
    reports.push_back({{"text", PrintableText(line.text)}, {"value", line.value}});
  }
  std::string name_hex;
  for (uint8_t byte : file.name) name_hex += fmt::format("{:02X}", byte);
  const nlohmann::ordered_json object = {
      {"tape", reported.tape},
      {"format", file.format},
      {"plugin", file.plugin_file},
      {"name", DisplayName(file)},
      {"name_hex", name_hex},
      {"start", file.start},
      {"end", file.end},
      {"range", FormatRange(file.start, file.end)},
      {"size", file.data.size()},
      {"announced_size", file.announced_size()},
      {"position", std::round(file.position_seconds * 1000) / 1000},
      {"position_text", FormatPosition(file.position_seconds)},
      {"speed", file.speed},
      {"status", StatusText(file.status)},
      {"reports", reports},
      {"output", reported.output},
  };
  // The tape path is the only field not made printable; a bad byte there must not throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace nastro::cli
