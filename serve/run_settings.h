// The page's choices for a run, as the extract command takes them: which formats (plug-ins)
// and what speed.
#pragma once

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
  core::SpeedSetting speed;
};

// Every plug-in found, as the core takes them.
std::vector<core::PluginChoice> ChoicesFor(const std::vector<PluginEntry>& found);

// `formats`: a comma list of format names, or "auto" / empty for every plug-in found.
// `speed`: "auto" or a factor from k_min_speed to k_max_speed. Throws SettingsError.
RunSettings ParseRunSettings(std::string_view formats, std::string_view speed,
                             const std::vector<core::PluginChoice>& found);

}  // namespace nastro::serve
