// The JSON the page reads: a tape once it is done, its files, its pulse histogram, and the
// formats on offer.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "extractor.h"
#include "plugin_lanes.h"
#include "pulse_histogram.h"
#include "scanner.h"

namespace nastro::serve {

using Json = nlohmann::ordered_json;

// A file of a tape as the page lists it; `index` is its number within the run, by which
// it is downloaded.
struct ReportedFile {
  const FoundFile& file;
  std::size_t index;
  std::string download_name;  // as `nastro extract` names the file
  std::string path;           // in the run's ZIP
};

// The tape's facts, its files with their spans on the tape, and the undecoded stretches.
Json TapeJson(const core::TapeResult& result, std::span<const ReportedFile> files);

// Counts per host unit below PulseHistogram::k_bins, the overflow, and every registry
// format's threshold (formats that share one share a mark).
Json HistogramJson(std::size_t tape, const PulseHistogram& histogram);

// The plug-ins found, for the format picker.
Json FormatsJson(std::span<const core::PluginChoice> plugins);

// Every status a file can have, best first, for the page's legend.
Json StatusesJson();

// The tape name as shown: trailing padding dropped, bytes a page cannot show as #XX.
std::string DisplayName(const FoundFile& file);

// One line of JSON; bytes that are not UTF-8 are replaced rather than thrown on.
std::string Dump(const Json& json);

}  // namespace nastro::serve
