#include "plugin_catalog.h"

#include <algorithm>
#include <system_error>

#include "format_registry.h"

namespace nastro {
namespace {

constexpr std::string_view k_plugin_prefix = "tl_";
constexpr std::string_view k_plugin_suffix = ".so";

bool IsPluginFileName(std::string_view name) {
  return name.size() > k_plugin_prefix.size() + k_plugin_suffix.size() &&
         name.starts_with(k_plugin_prefix) && name.ends_with(k_plugin_suffix);
}

}  // namespace

std::string FormatNameForPlugin(std::string_view file_stem) {
  if (const FormatInfo* known = FindFormatByPlugin(file_stem)) return std::string(known->name);
  if (file_stem.starts_with(k_plugin_prefix)) file_stem.remove_prefix(k_plugin_prefix.size());
  return std::string(file_stem);
}

std::vector<std::filesystem::path> PluginSearchPlaces(const std::filesystem::path& executable_dir) {
  return {executable_dir, executable_dir / ".." / "lib" / "nastro"};
}

std::optional<std::filesystem::path> FindPluginRoot(const std::filesystem::path& executable_dir) {
  for (const auto& root : PluginSearchPlaces(executable_dir)) {
    std::error_code error;
    if (std::filesystem::is_directory(root / "plugins", error)) {
      return std::filesystem::weakly_canonical(root, error);
    }
  }
  return std::nullopt;
}

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return self.parent_path();
}

std::vector<PluginEntry> ListPlugins(const std::filesystem::path& root) {
  std::vector<PluginEntry> plugins;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(root / "plugins", error)) {
    const std::string file = item.path().filename().string();
    if (!IsPluginFileName(file) || !item.is_regular_file(error)) continue;
    const std::string stem = file.substr(0, file.size() - k_plugin_suffix.size());
    PluginEntry entry{std::filesystem::absolute(item.path(), error), file,
                      FormatNameForPlugin(stem), std::nullopt};
    if (const FormatInfo* known = FindFormatByPlugin(stem))
      entry.speed_threshold = known->speed_threshold;
    plugins.push_back(std::move(entry));
  }
  std::sort(plugins.begin(), plugins.end(),
            [](const PluginEntry& a, const PluginEntry& b) { return a.file < b.file; });
  return plugins;
}

const PluginEntry* FindPluginForFormat(const std::vector<PluginEntry>& plugins,
                                       std::string_view format) {
  for (const PluginEntry& plugin : plugins) {
    if (plugin.format == format) return &plugin;
  }
  return nullptr;
}

}  // namespace nastro
