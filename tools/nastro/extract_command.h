// `nastro extract`: runs the chosen plug-ins over each tape and writes a .prg per file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor.h"
#include "file_report.h"
#include "startup.h"

namespace nastro::cli {

// --speed: a fixed factor, or "auto" (a factor per plug-in from the tape's pulse clusters).
struct SpeedChoice {
  bool automatic = false;
  double factor = 1.0;
};
// nullopt for anything but "auto" or a number in [k_min_speed, k_max_speed].
std::optional<SpeedChoice> ParseSpeed(std::string_view text);
inline constexpr double k_min_speed = core::k_min_speed;
inline constexpr double k_max_speed = core::k_max_speed;

struct ExtractOptions {
  std::vector<std::filesystem::path> tapes;  // absolute
  std::vector<std::string> tape_labels;      // the tapes as the user named them
  std::filesystem::path output_dir;          // absolute
  std::string output_label;                  // the folder as the user named it, "" if not given
  std::vector<std::string> formats;          // empty or "auto": every plug-in found
  SpeedChoice speed;
  bool json = false;
  Verbosity verbosity = Verbosity::Normal;  // --json prints its lines whatever this is
  bool force = false;
  int channel = 0;
  std::optional<bool> invert;
  std::size_t jobs = 0;  // tapes at once; 0 for one per core
};

// Exit codes: 0 every file clean, 1 some file damaged, 2 bad usage or an unreadable
// input or output, 3 a tape on which nothing was found (ahead of 1), 130 interrupted by
// Ctrl-C (what was found so far is still written).
int RunExtract(const ExtractOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
