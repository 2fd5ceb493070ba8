// The decoder plug-ins installed with the command, and the format name each one reads.
//
// The command looks for a plugins/ folder next to its own executable, then in
// ../lib/nastro/plugins/ (the installed layout). The folder that holds plugins/ becomes
// the working directory before any plug-in is loaded, because tl_alder opens its sibling
// by the relative path "plugins/tl_maple.so".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_library.h"

namespace nastro {

struct PluginEntry {
  std::filesystem::path path;  // absolute path of the library
  std::string file;            // "tl_birch.so"
  std::string format;          // "com64", or derived from the file name: tl_foo -> "foo"
  // The threshold --speed auto calibrates on (FormatInfo::speed_threshold), when the host
  // knows the format.
  std::optional<double> speed_threshold;
};

// The format name a plug-in file answers to: the host's table first, else the file name
// without "tl_" and ".so".
std::string FormatNameForPlugin(std::string_view file_stem);

// The folder that holds plugins/, searched from the folder of the executable. nullopt
// when neither place has one.
std::optional<std::filesystem::path> FindPluginRoot(const std::filesystem::path& executable_dir);
// The places FindPluginRoot looks, for error messages.
std::vector<std::filesystem::path> PluginSearchPlaces(const std::filesystem::path& executable_dir);

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableDirectory();

// The tl_*.so files in root/plugins, sorted by file name.
std::vector<PluginEntry> ListPlugins(const std::filesystem::path& root);

// The entry whose format name is `format`, or nullptr.
const PluginEntry* FindPluginForFormat(const std::vector<PluginEntry>& plugins,
                                       std::string_view format);

}  // namespace nastro
