// Where a tape's files lie along it, what share of the tape they account for, and the
// stretches nobody decoded: the one map that `info`, its plot and the page all draw.
#pragma once

#include <span>
#include <vector>

#include "scanner.h"

namespace nastro::core {

// Stretches between files shorter than this are the pause a tape has anyway.
inline constexpr double k_min_undecoded_seconds = 1.0;

struct TimeSpan {
  double begin = 0;  // seconds from the start of the tape
  double end = 0;
  [[nodiscard]] double length() const { return end - begin; }
};

// A file spans from the leader of its first block to where its last byte was read.
TimeSpan FileSpan(const FoundFile& file);

struct TapeMap {
  double duration = 0;          // the tape's length, TapeResult::duration_seconds
  std::vector<TimeSpan> files;  // one per file, in the order given, cut to the tape
  double decoded_seconds = 0;   // tape inside some file's span, overlaps counted once
  // The stretches inside no file's span, at least `min_undecoded` long, in tape order.
  std::vector<TimeSpan> undecoded;

  [[nodiscard]] double decoded_share() const {
    return duration > 0 ? decoded_seconds / duration : 0;
  }
};

// Maps files (their FileSpan) onto a tape of `duration` seconds.
TapeMap MapTape(std::vector<TimeSpan> files, double duration,
                double min_undecoded = k_min_undecoded_seconds);
TapeMap MapTape(std::span<const FoundFile> files, double duration,
                double min_undecoded = k_min_undecoded_seconds);

}  // namespace nastro::core
