// Which of the plug-ins found a run uses.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_lanes.h"

namespace nastro::core {

// A choice the user made that cannot be met. The message says what is known instead.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The plug-ins in root/plugins for the formats named (case does not matter; "auto" or no
// name at all means every plug-in found), in the registry's order. Throws UsageError for a
// name no plug-in answers to, or when there are no plug-ins.
std::vector<PluginChoice> ChoosePlugins(const std::filesystem::path& root,
                                        std::span<const std::string> formats);

// The format names of the plug-ins in root/plugins.
std::vector<std::string> FormatNamesFound(const std::filesystem::path& root);

}  // namespace nastro::core
