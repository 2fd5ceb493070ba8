/*
 * Builds the JSON objects the page reads. TapeJson joins a finished tape's result with its files
 * and with the core's map of where they lie, HistogramJson sends the pulse counts with a mark for
 * each format threshold, FormatsJson and StatusesJson feed the page's setup, and Dump writes any
 * of them as one line. Json is ordered_json, so keys come out in the order they are set here.
 */
#include "tape_report.h"

#include <algorithm>

#include "file_status.h"
#include "format_registry.h"
#include "output_names.h"
#include "tape_map.h"

namespace nastro::serve {
namespace {

// A TAP container gives its version, video standard and clock; every other kind is reported as
// audio with its sampling facts and the channel read.
Json InfoJson(const TapeInfo& info) {
  Json json = {{"container", info.container},
               {"kind", info.kind == TapeKind::Tap ? "tap" : "audio"}};
  if (info.kind == TapeKind::Tap) {
    json["tap_version"] = info.tap_version;
    json["video_standard"] = info.video_standard;
    json["clock_hz"] = info.clock_hz;
  } else {
    json["sample_rate"] = info.sample_rate;
    json["channels"] = info.channels;
    json["channel"] = info.channel;
    json["sample_format"] = info.sample_format;
    json["inverted"] = info.inverted;
  }
  return json;
}

Json ReportsJson(const FoundFile& file) {
  Json reports = Json::array();
  for (const ReportLine& line : file.reports) {
    Json entry = {{"text", PrintableText(line.text)}};
    // The same rule as the command's report: a value, or a text ending in ':', is an address.
    if (line.value != 0 || line.text.ends_with(':')) entry["value"] = line.value;
    reports.push_back(std::move(entry));
  }
  return reports;
}

}  // namespace

// Trailing 0x20 and 0xA0 bytes count as padding; a name made only of padding gives "" instead of a
// stem.
std::string DisplayName(const FoundFile& file) {
  std::size_t length = file.name.size();
  while (length > 0 && (file.name[length - 1] == 0x20 || file.name[length - 1] == 0xA0)) --length;
  if (length == 0) return "";
  return FileStemForTapeName(std::span(file.name.data(), length));
}

Json TapeJson(const core::TapeResult& result, std::span<const ReportedFile> files) {
  // The spans the core read, on the tape's length as the extraction measured it: what
  // `info` and `extract --json` give for the same tape.
  std::vector<core::TimeSpan> spans;
  spans.reserve(files.size());
  // The spans go in the files' order, and the loop below reads map.files[i] as the span of
  // files[i].
  for (const ReportedFile& reported : files) spans.push_back(core::FileSpan(reported.file));
  const double duration = result.duration_seconds;
  const core::TapeMap map = core::MapTape(std::move(spans), duration);

  Json file_list = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i].file;
    // A format the registry does not know keeps its own name as its caption.
    const FormatInfo* format = FindFormatByName(file.format);
    file_list.push_back({
        {"index", files[i].index},
        {"name", DisplayName(file)},
        {"download", files[i].download_name},
        {"path", files[i].path},
        {"format", file.format},
        {"caption", format != nullptr ? std::string(format->caption) : file.format},
        {"start", file.start},
        {"end", file.end},
        {"size", file.data.size()},
        {"announced_size", file.announced_size()},
        {"status", StatusText(file.status)},
        {"position", map.files[i].begin},
        {"length", map.files[i].length()},
        {"speed", file.speed},
        {"reports", ReportsJson(file)},
    });
  }
  Json undecoded = Json::array();
  for (const core::TimeSpan& span : map.undecoded) {
    undecoded.push_back({{"start", span.begin}, {"length", span.length()}});
  }
  Json json = {{"tape", result.index},
               {"label", result.label},
               {"duration", duration},
               {"pulses", result.pulses},
               {"cancelled", result.cancelled},
               {"files", std::move(file_list)},
               {"undecoded", std::move(undecoded)}};
  if (result.info) json["info"] = InfoJson(*result.info);
  if (result.error) json["error"] = *result.error;
  // "loader" is null when no loader was found; the note is added only for a loader marked
  // only_boot.
  json["loader"] = result.loader ? Json(result.loader->name) : Json(nullptr);
  if (result.loader && result.loader->only_boot) {
    json["loader_note"] = core::NothingFoundSentence(*result.loader);
  }
  return json;
}

Json HistogramJson(std::size_t tape, const PulseHistogram& histogram) {
  Json bins = Json::array();
  // One count per pulse length from 0 up to k_bins - 1; longer pulses are only in "overflow".
  for (int32_t length = 0; length < PulseHistogram::k_bins; ++length) {
    bins.push_back(histogram.count(length));
  }
  Json marks = Json::array();
  std::vector<const FormatInfo*> formats;
  formats.reserve(k_formats.size());
  for (const FormatInfo& format : k_formats) formats.push_back(&format);
  // The sort is stable, so formats that share a threshold keep their registry order inside their
  // mark.
  std::stable_sort(formats.begin(), formats.end(),
                   [](const auto* a, const auto* b) { return a->threshold < b->threshold; });
  for (const FormatInfo* format : formats) {
    // A threshold equal to the last mark's joins that mark: thresholds 10, 10, 20 give two marks,
    // the first naming two formats.
    if (!marks.empty() && marks.back()["length"].get<double>() == format->threshold) {
      marks.back()["formats"].push_back(format->name);
    } else {
      marks.push_back({{"length", format->threshold}, {"formats", {format->name}}});
    }
  }
  return {{"tape", tape},
          {"bins", std::move(bins)},
          {"overflow", histogram.overflow()},
          {"total", histogram.total()},
          {"marks", std::move(marks)}};
}

Json FormatsJson(std::span<const core::PluginChoice> plugins) {
  Json list = Json::array();
  for (const core::PluginChoice& plugin : plugins) {
    list.push_back({{"name", plugin.format},
                    {"file", plugin.file},
                    {"caption", plugin.info != nullptr ? std::string(plugin.info->caption) : ""}});
  }
  return list;
}

Json StatusesJson() {
  Json list = Json::array();
  for (const FileStatus status : k_file_statuses) list.push_back(StatusText(status));
  return list;
}

std::string Dump(const Json& json) {
  // An indent of -1 writes one line; ensure_ascii false keeps UTF-8 as is, and the replace handler
  // substitutes U+FFFD for invalid bytes instead of throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nastro::serve
