// `nastro tap`: a recording (or another TAP) as a version 1 TAP file that emulators load,
// optionally cleaned: each stretch a plug-in decoded rewritten with its format's ideal
// pulse lengths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract_command.h"
#include "startup.h"

namespace nastro::cli {

struct TapOptions {
  std::filesystem::path input;   // absolute; empty for standard input
  std::string input_label;       // as the user named it
  std::filesystem::path output;  // absolute
  std::string output_label;
  uint32_t clock_hz = 0;  // of the TAP written
  bool clean = false;
  std::vector<std::string> formats;  // --clean: the plug-ins to decode with
  SpeedChoice speed;                 // --clean: as for extract
  bool force = false;
  std::optional<int> channel;  // audio: the channel to read; nullopt for the one with the tape
  std::optional<bool> invert;
  Verbosity verbosity = Verbosity::Normal;  // quiet: errors only
};

// The plug-ins are needed for --clean only; `place` may be empty otherwise.
// Exit codes: 0 the TAP was written; 2 bad usage, an unreadable tape or an output that
// cannot be written; 130 interrupted (nothing is written).
int RunTap(const TapOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
