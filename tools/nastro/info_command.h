// `nastro info`: a tape's header facts, its pulse-length histogram in the tape's own unit,
// which formats its pulses suit and at what speed, where each file lies along it, and how
// much of it the files account for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "startup.h"

namespace nastro::cli {

struct InfoOptions {
  std::filesystem::path tape;                // empty for standard input
  std::string label;                         // the tape as the user named it; "" for the path
  std::optional<std::filesystem::path> svg;  // also plot the histogram and files to this file
  bool force = false;                        // replace an existing plot
  bool list_files = false;                   // --files: one line per file found
  bool json = false;           // JSON Lines: extract --json's file records, then the tape's map
  std::optional<int> channel;  // audio: the channel to read; nullopt for the one with the tape
  std::optional<bool> invert;  // audio: polarity; nullopt picks the better
};

// Prints the report (or its JSON Lines) to stdout and returns the exit code: 0, or 2 when the tape
// cannot be read or the plot cannot be written. Without plug-ins (place.root unset) the report
// leaves out the files and says so.
int RunInfo(const InfoOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
