#include "formats_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "output_names.h"
#include "plugin_catalog.h"
#include "plugin_library.h"

namespace nastro::cli {

int RunFormats(const PluginPlace& place) {
  if (!place.root) {
    fmt::print(stderr, "nastro: {}\n", place.NotFoundMessage());
    return 2;
  }
  const std::vector<PluginEntry> plugins = ListPlugins(*place.root);
  fmt::print("{:<12} {:<14} {}\n", "FORMAT", "FILE", "CAPTION");
  for (const PluginEntry& entry : plugins) {
    try {
      const PluginLibrary library(entry.path);
      fmt::print("{:<12} {:<14} {}\n", entry.format, entry.file, PrintableText(library.caption()));
    } catch (const PluginLoadError& error) {
      fmt::print(stderr, "nastro: warning: {}\n", error.what());
    }
  }
  fmt::print("plug-ins in {}\n", (*place.root / "plugins").string());
  return 0;
}

}  // namespace nastro::cli
