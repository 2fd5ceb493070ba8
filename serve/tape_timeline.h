// Where each file lies on a tape, start to end, and the stretches no plug-in read.
//
// A plug-in tells where a file begins (FoundFile::position_seconds) but not where it ends.
// The end is estimated: the time nastro's own encoder takes to write the same bytes in
// the same format, pilot to trailer, slowed or sped up by the factor the plug-in read the
// tape at. Real leaders are longer or shorter than the encoder's, so the estimate is off by
// a fraction of a second; a format the registry does not know runs to the next file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "format_registry.h"
#include "scanner.h"

namespace nastro::serve {

// Gaps shorter than this between files are the usual pause, not something missed.
inline constexpr double k_min_undecoded_seconds = 0.5;

struct TimeSpan {
  double start = 0;
  double length = 0;
};

struct TapeTimeline {
  std::vector<TimeSpan> files;  // one per file, in the order given
  std::vector<bool> estimated_from_encoder;
  std::vector<TimeSpan> undecoded;  // in tape order
};

// The encoder's time for `file` in `format`, in the recording's own seconds.
double EncodedSeconds(const FoundFile& file, const FormatInfo& format);

// `files` in tape order; `duration` the recording's length (spans are cut to it).
TapeTimeline BuildTimeline(std::span<const FoundFile> files, double duration);

}  // namespace nastro::serve
