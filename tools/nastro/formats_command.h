// `nastro formats`: the plug-ins found, with caption, file and format name; and what the
// command knows of its plug-ins before it parses its arguments (for the help and
// --version).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup.h"

namespace nastro::cli {

// Exit codes: 0, or 2 when no plug-in folder was found.
int RunFormats(const PluginPlace& place);

// The plug-ins the command would load, found without moving into their folder.
struct PluginsAtHand {
  PluginPlace place;
  std::vector<std::string> formats;  // in the registry's order; empty when none found
};
PluginsAtHand LookForPlugins();

// The format names the help offers and --format accepts: those of the plug-ins found, or
// every format the host knows when none were found (the run then says where it looked).
std::vector<std::string> FormatNamesOffered(const PluginsAtHand& plugins);

// "nastro 0.1.0", then the plug-ins found and their folder, or where the search looked.
std::string VersionText(std::string_view version, const PluginsAtHand& plugins);

}  // namespace nastro::cli
