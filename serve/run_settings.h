// The page's choices for a run, as the extract command takes them and with its defaults:
// which formats (plug-ins), what speed, which channel of a recording.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "extractor.h"
#include "plugin_catalog.h"
#include "plugin_lanes.h"

namespace nastro::serve {

class SettingsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct RunSettings {
  std::vector<core::PluginChoice> plugins;
  core::SpeedSetting speed{true, 1.0};
  std::optional<int> channel;  // nullopt: the channel that carries the tape
};

// Every plug-in found, as the core takes them.
std::vector<core::PluginChoice> ChoicesFor(const std::vector<PluginEntry>& found);

// `formats`: a comma list of format names, or "auto" / empty for every plug-in found.
// `speed`: "auto" / empty, or a factor from k_min_speed to k_max_speed. `channel`: "auto" /
// empty, or a channel number from 0. Throws SettingsError.
RunSettings ParseRunSettings(std::string_view formats, std::string_view speed,
                             const std::vector<core::PluginChoice>& found,
                             std::string_view channel = {});

}  // namespace nastro::serve
