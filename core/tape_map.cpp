/*
 * Clamps each file's span to the tape, then sorts a copy of the spans by start and sweeps it once
 * with a covered-to mark. Decoded time counts only the part of each span past that mark. Any hole
 * between the mark and the next start, or the tape's end, that reaches min_undecoded becomes an
 * undecoded stretch. The FoundFile overload turns each file into a span with FileSpan and hands
 * the spans on.
 */
#include "tape_map.h"

#include <algorithm>

namespace nastro::core {

TimeSpan FileSpan(const FoundFile& file) {
  // A file whose end lies before its start becomes a zero-length span, never a negative one.
  return {file.position_seconds, std::max(file.position_seconds, file.end_seconds)};
}

TapeMap MapTape(std::vector<TimeSpan> files, double duration, double min_undecoded) {
  TapeMap map;
  map.duration = std::max(duration, 0.0);
  for (TimeSpan& span : files) {
    span.begin = std::clamp(span.begin, 0.0, map.duration);
    span.end = std::clamp(span.end, span.begin, map.duration);
  }
  // Copied before the sort, so map.files keeps the caller's order.
  map.files = files;
  std::sort(files.begin(), files.end(),
            [](const TimeSpan& a, const TimeSpan& b) { return a.begin < b.begin; });
  double covered_to = 0;
  const auto gap = [&](double until) {
    if (until > covered_to && until - covered_to >= min_undecoded) {
      map.undecoded.push_back({covered_to, until});
    }
  };
  for (const TimeSpan& span : files) {
    gap(span.begin);
    if (span.end > covered_to) {
      // Spans [0,5] and [3,8] add 5 and then 8 - max(3,5) = 3, so 8 seconds in all, with the
      // overlap counted once.
      map.decoded_seconds += span.end - std::max(span.begin, covered_to);
      covered_to = span.end;
    }
  }
  // The stretch after the last file's end.
  gap(map.duration);
  return map;
}

TapeMap MapTape(std::span<const FoundFile> files, double duration, double min_undecoded) {
  std::vector<TimeSpan> spans;
  spans.reserve(files.size());
  for (const FoundFile& file : files) spans.push_back(FileSpan(file));
  return MapTape(std::move(spans), duration, min_undecoded);
}

}  // namespace nastro::core
