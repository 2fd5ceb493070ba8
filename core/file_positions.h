// Where each file lies on the tape, and the order files are told in.
//
// A plug-in reports a file once it has read some of it (a header, or for the standard
// format both copies of both blocks), so the moment of the report is not where the file
// begins. The file begins with the leader of its first block: counting back from the
// report over the leaders the format has by then been through (FormatInfo::
// leaders_before_found) finds it, never further back than the previous file's report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plugin_lanes.h"
#include "scanner.h"

namespace nastro::core {

class PulseStore;

// Sets position_seconds of each file one plug-in found, in the order it found them.
void PlaceFiles(std::span<FoundFile> files, const PluginChoice& plugin,
                std::span<const uint64_t> leader_starts, const PulseStore& store);

// Files of several plug-ins interleaved in the order they lie on the tape.
void SortInTapeOrder(std::vector<FoundFile>& files);

}  // namespace nastro::core
