// The pulse-length histogram as an SVG plot, with format thresholds drawn across it.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pulse_histogram.h"

namespace nastro::cli {

// A vertical line at a pulse length, labelled with the formats whose threshold it is.
struct ThresholdMark {
  double length = 0;
  std::string label;
};

class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A standalone SVG document: one bar per length (counts on a log scale, since a pilot
// outnumbers the rarest pulse class by a hundred or more), labelled axes, and one line per
// mark. The title is escaped, so any file name is safe in it.
std::string PlotHistogramSvg(const PulseHistogram& histogram, std::span<const ThresholdMark> marks,
                             std::string_view title);

// Writes the document atomically. An existing file (the tape itself, say) is kept unless
// `overwrite`. Throws PlotError naming the file.
void WriteSvgFile(const std::filesystem::path& path, std::string_view document, bool overwrite);

}  // namespace nastro::cli
