/*
 * For each file one plug-in reported, in report order, finds the pulse where the file begins and
 * turns its start, report and end pulses into seconds through the pulse store. The start is a
 * leader counted back from the report, searched only among leaders from the previous file's report
 * on; a lead-in pulse on the file overrides it. SortInTapeOrder then merges several plug-ins'
 * files by that start time.
 */
#include "file_positions.h"

#include <algorithm>

#include "pulse_store.h"

namespace nastro::core {

void PlaceFiles(std::span<FoundFile> files, const PluginChoice& plugin,
                std::span<const uint64_t> leader_starts, const PulseStore& store) {
  // Without format info, one leader back: the last leader before the report.
  const int leaders_back = plugin.info != nullptr ? plugin.info->leaders_before_found : 1;
  uint64_t previous_found = 0;
  for (FoundFile& file : files) {
    // lower_bound needs leader_starts sorted ascending; the range covers leaders at or after the
    // previous report and before this one.
    const auto first = std::lower_bound(leader_starts.begin(), leader_starts.end(), previous_found);
    const auto last = std::lower_bound(first, leader_starts.end(), file.found_pulse);
    const auto leaders = static_cast<std::ptrdiff_t>(last - first);
    uint64_t start = file.search_start_pulse;
    // Example: three leaders in range and leaders_back 2 gives the second of them; leaders_back 5
    // is capped at 3, giving the first.
    if (leaders > 0) start = *(last - std::min<std::ptrdiff_t>(leaders, leaders_back));
    if (file.lead_in_pulse) start = *file.lead_in_pulse;
    // Without a leader in reach (a damaged one), the search's own start is the best known.
    file.first_pulse = start;
    file.position_seconds = store.SecondsAt(start);
    file.found_seconds = std::max(file.position_seconds, store.SecondsAt(file.found_pulse));
    file.end_seconds = std::max(file.position_seconds, store.SecondsAt(file.end_pulse));
    previous_found = file.found_pulse;
  }
}

void SortInTapeOrder(std::vector<FoundFile>& files) {
  // Stable, so files at the same position keep their order.
  std::stable_sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) {
    return a.position_seconds < b.position_seconds;
  });
}

}  // namespace nastro::core
