// `nastro info`: a tape's header facts, its pulse-length histogram and the speed at
// which it would suit each format.
#pragma once

#include <filesystem>
#include <optional>

namespace nastro::cli {

struct InfoOptions {
  std::filesystem::path tape;
  std::optional<std::filesystem::path> svg;  // also plot the histogram to this file
  bool force = false;                        // replace an existing plot
  int channel = 0;                           // audio: the channel to read
  std::optional<bool> invert;                // audio: polarity; nullopt picks the better
};

// Prints the report to stdout and returns the exit code: 0, or 2 when the tape cannot be
// read or the plot cannot be written.
int RunInfo(const InfoOptions& options);

}  // namespace nastro::cli
