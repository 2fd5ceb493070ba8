// `nastro record`: captures a tape from a sound card, keeps the capture as FLAC and decodes
// it as it plays, each file written and reported the moment it is final.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract_command.h"
#include "startup.h"

namespace nastro::cli {

struct RecordOptions {
  bool list_devices = false;
  std::optional<std::string> device;  // a number from --list-devices or part of a name
  int rate = 44100;
  std::optional<int> channel;  // nullopt: the one that carries the tape
  std::optional<double> duration_seconds;
  std::optional<double> stop_after_seconds;
  std::filesystem::path output_dir;  // absolute
  std::string output_label;
  std::optional<std::filesystem::path> flac;  // absolute; default in the output folder
  std::string flac_label;
  std::vector<std::string> formats;
  SpeedChoice speed;
  bool json = false;
  Verbosity verbosity = Verbosity::Normal;
  bool force = false;
};

// Exit codes as for extract; Ctrl-C ends the recording and is not an interruption.
int RunRecord(const RecordOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
