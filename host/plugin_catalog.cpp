/*
 * Finds and lists the tl_*.so plug-ins. PluginSearchFromEnvironment gathers an explicit folder,
 * the path variable and the executable's folder. PluginSearchPlaces turns these into candidate
 * plugins/ folders in order. FindPluginRoot returns the parent of the first that exists, and
 * ListPlugins reads that root's plugins/ folder, naming each plug-in's format from the format
 * table or from its file name.
 */
#include "plugin_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "format_registry.h"

namespace nastro {
namespace {

constexpr std::string_view k_plugin_prefix = "tl_";
constexpr std::string_view k_plugin_suffix = ".so";
constexpr std::string_view k_plugins_folder = "plugins";

std::filesystem::path Absolute(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  // When absolute fails, the path as given is still normalised and used, so the search does not
  // stop on it.
  return (error ? path : absolute).lexically_normal();
}

// The plugins/ folder a user means by `folder`: the folder itself when it is named
// plugins, else its plugins/ child.
std::filesystem::path PluginsFolderOf(const std::filesystem::path& folder) {
  std::filesystem::path place = Absolute(folder);
  if (place.filename().empty()) place = place.parent_path();  // "a/plugins/" -> "a/plugins"
  if (place.filename() == k_plugins_folder) return place;
  return place / k_plugins_folder;
}

bool IsPluginFileName(std::string_view name) {
  // The length test rules out "tl_.so", which has nothing between prefix and suffix.
  return name.size() > k_plugin_prefix.size() + k_plugin_suffix.size() &&
         name.starts_with(k_plugin_prefix) && name.ends_with(k_plugin_suffix);
}

}  // namespace

std::string FormatNameForPlugin(std::string_view file_stem) {
  if (const FormatInfo* known = FindFormatByPlugin(file_stem)) return std::string(known->name);
  // A plug-in missing from the table is named by its file: "tl_oak" gives "oak", while "tl_birch"
  // gives "com64" from the table.
  if (file_stem.starts_with(k_plugin_prefix)) file_stem.remove_prefix(k_plugin_prefix.size());
  return std::string(file_stem);
}

PluginSearch PluginSearchFromEnvironment(std::optional<std::filesystem::path> explicit_dir) {
  PluginSearch search{std::move(explicit_dir), {}, ExecutableDirectory()};
  if (const char* value = std::getenv(k_plugin_path_variable)) search.path_variable = value;
  return search;
}

std::vector<std::filesystem::path> PluginSearchPlaces(const PluginSearch& search) {
  std::vector<std::filesystem::path> places;
  if (search.explicit_dir) {
    // An explicit folder replaces every other place, even when it holds no plugins/ folder.
    places.push_back(PluginsFolderOf(*search.explicit_dir));
    return places;
  }
  std::string_view entries = search.path_variable;
  while (!entries.empty()) {
    // With no colon left, the clamp takes the rest as the last entry; an empty entry, as in
    // "a::b", is skipped.
    const std::size_t colon = std::min(entries.find(':'), entries.size());
    if (colon > 0) places.push_back(PluginsFolderOf(entries.substr(0, colon)));
    // The min keeps the last entry, which has no colon after it, from stepping past the end.
    entries.remove_prefix(std::min(colon + 1, entries.size()));
  }
  places.push_back(Absolute(search.executable_dir / k_plugins_folder));
  places.push_back(Absolute(search.executable_dir / ".." / "lib" / "nastro" / k_plugins_folder));
  return places;
}

std::optional<std::filesystem::path> FindPluginRoot(const PluginSearch& search) {
  for (const auto& place : PluginSearchPlaces(search)) {
    std::error_code error;
    if (std::filesystem::is_directory(place, error)) {
      // The parent is returned because ListPlugins appends "plugins" itself.
      auto root = std::filesystem::weakly_canonical(place.parent_path(), error);
      if (!error) return root;
    }
  }
  return std::nullopt;
}

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When /proc/self/exe cannot be read, the working directory stands in for the executable's
  // folder.
  if (error) return std::filesystem::current_path();
  return self.parent_path();
}

std::vector<PluginEntry> ListPlugins(const std::filesystem::path& root) {
  std::vector<PluginEntry> plugins;
  std::error_code error;
  // A missing or unreadable plugins folder gives an empty list from this constructor rather than
  // an exception.
  for (const auto& item : std::filesystem::directory_iterator(root / "plugins", error)) {
    const std::string file = item.path().filename().string();
    // is_regular_file follows links, so a link to a library is listed too.
    if (!IsPluginFileName(file) || !item.is_regular_file(error)) continue;
    const std::string stem = file.substr(0, file.size() - k_plugin_suffix.size());
    PluginEntry entry{std::filesystem::absolute(item.path(), error), file,
                      FormatNameForPlugin(stem), std::nullopt};
    if (const FormatInfo* known = FindFormatByPlugin(stem))
      entry.speed_threshold = known->speed_threshold;
    plugins.push_back(std::move(entry));
  }
  // Sorting by file name makes the list, and FindPluginForFormat's choice, independent of
  // directory order.
  std::sort(plugins.begin(), plugins.end(),
            [](const PluginEntry& a, const PluginEntry& b) { return a.file < b.file; });
  return plugins;
}

const PluginEntry* FindPluginForFormat(const std::vector<PluginEntry>& plugins,
                                       std::string_view format) {
  for (const PluginEntry& plugin : plugins) {
    // The first match wins: tl_birch.so and a tl_com64.so both give "com64", and tl_birch.so sorts
    // first.
    if (plugin.format == format) return &plugin;
  }
  return nullptr;
}

}  // namespace nastro
