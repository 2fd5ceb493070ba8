// The decoder plug-ins installed with the command, and the format name each one reads.
//
// The plug-ins live in a folder named plugins/. The command takes the first of these that
// exists:
//   1. the folder named on its command line, when one is (and then no other);
//   2. each entry of NASTRO_PLUGIN_PATH, a colon-separated list, in order;
//   3. plugins/ next to its own executable (the build tree);
//   4. ../lib/nastro/plugins/ from its executable (the installed layout).
// A folder given by the user may be the plugins/ folder itself or the folder that holds
// one. The folder that holds plugins/ (the plug-in root) becomes the working directory
// before any plug-in is loaded, because tl_alder opens its sibling by the relative path
// "plugins/tl_maple.so": that is why the plug-ins' own folder must be named plugins/.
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

inline constexpr const char* k_plugin_path_variable = "NASTRO_PLUGIN_PATH";

// What the search for the plug-in root starts from.
struct PluginSearch {
  // A folder the user named on the command line: when set, the only place looked at.
  std::optional<std::filesystem::path> explicit_dir;
  // NASTRO_PLUGIN_PATH's value: colon-separated folders; empty entries are skipped.
  std::string path_variable;
  // The folder of the running executable, for the built-in places.
  std::filesystem::path executable_dir;
};

// The search of the running command: `explicit_dir`, NASTRO_PLUGIN_PATH from the
// environment and the executable's own folder.
PluginSearch PluginSearchFromEnvironment(std::optional<std::filesystem::path> explicit_dir);

// The plugins/ folders looked at, in order, absolute and normalised: also what an error
// message lists. Relative folders are taken from the working directory.
std::vector<std::filesystem::path> PluginSearchPlaces(const PluginSearch& search);

// The folder that holds the first of PluginSearchPlaces that is a directory; nullopt when
// none is.
std::optional<std::filesystem::path> FindPluginRoot(const PluginSearch& search);

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ExecutableDirectory();

// The tl_*.so files in root/plugins, sorted by file name.
std::vector<PluginEntry> ListPlugins(const std::filesystem::path& root);

// The entry whose format name is `format`, or nullptr.
const PluginEntry* FindPluginForFormat(const std::vector<PluginEntry>& plugins,
                                       std::string_view format);

}  // namespace nastro
