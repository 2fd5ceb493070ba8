// A tape drawn as an SVG document: its pulse-length histogram with the format thresholds
// across it, and below it the files along the tape coloured by status.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_status.h"
#include "pulse_histogram.h"
#include "tape_map.h"

namespace nastro::cli {

using core::TapeMap;
using core::TimeSpan;

// A vertical line at a pulse length, labelled with the formats whose threshold it is.
struct ThresholdMark {
  double length = 0;  // in the histogram's unit
  std::string label;
};

// The lengths worth showing: where nearly all the pulses lie (a stray pulse or two does
// not stretch the axis) and every mark, with a margin. Inclusive.
struct LengthRange {
  int32_t first = 0;
  int32_t last = 0;
};
LengthRange VisibleLengths(const PulseHistogram& histogram, std::span<const ThresholdMark> marks);

// The histogram's unit, and how host units map onto it.
struct PulseScale {
  std::string unit;             // "TAP bytes (8 cycles)", "host units (1/44100 s)"
  double units_per_host = 1.0;  // 1 when the histogram is in host units
  [[nodiscard]] bool is_host() const { return units_per_host == 1.0; }
};

struct TimelineFile {
  TimeSpan span;
  std::string format;
  std::string label;  // shown on hovering: name, range, size, status
  FileStatus status = FileStatus::Ok;
};

struct Timeline {
  TapeMap map;
  std::vector<TimelineFile> files;  // in tape order
};

struct TapePlot {
  std::string title;
  const PulseHistogram* histogram = nullptr;
  PulseScale scale;
  std::vector<ThresholdMark> marks;
  std::optional<Timeline> timeline;  // nullopt: no files were looked for
};

class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A standalone SVG document. Counts are on a log scale, since a pilot outnumbers the
// rarest pulse class by a hundred or more. Labels are laid out so that none overlaps
// another. Every text is escaped, so any file or tape name is safe in it.
std::string PlotTapeSvg(const TapePlot& plot);

// Writes the document atomically. An existing file (the tape itself, say) is kept unless
// `overwrite`. Throws PlotError naming the file.
void WriteSvgFile(const std::filesystem::path& path, std::string_view document, bool overwrite);

}  // namespace nastro::cli
