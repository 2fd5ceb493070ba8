/*
 * Covers the plug-in side of the command line. RunFormats loads each plug-in library found under
 * the root to read its caption, and prints one table row for it. LookForPlugins finds the root
 * from the environment before the arguments are parsed. FormatNamesOffered and VersionText turn
 * that search into the format list and the version text the help shows. A plug-in that fails to
 * load only gets a warning on stderr and no row, and the command still exits with k_exit_ok.
 */
#include "formats_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error_report.h"
#include "exit_codes.h"
#include "format_registry.h"
#include "output_names.h"
#include "plugin_catalog.h"
#include "plugin_choice.h"
#include "plugin_library.h"
#include "text_table.h"

namespace nastro::cli {

int RunFormats(const PluginPlace& place) {
  if (!place.root) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }
  const std::vector<PluginEntry> plugins = ListPlugins(*place.root);
  TextTable table({TextTable::Align::Left, TextTable::Align::Left, TextTable::Align::Left});
  table.Add({"FORMAT", "FILE", "CAPTION"});
  for (const PluginEntry& entry : plugins) {
    try {
      // Only loading the library yields its caption, so listing the plug-ins means loading each
      // one.
      const PluginLibrary library(entry.path);
      table.Add({entry.format, entry.file, PrintableText(library.caption())});
    } catch (const PluginLoadError& error) {
      fmt::print(stderr, "nastro: warning: {}\n", error.what());
    }
  }
  fmt::print("{}plug-ins in {}\n", table.Text(), (*place.root / "plugins").string());
  return k_exit_ok;
}

PluginsAtHand LookForPlugins() {
  PluginsAtHand plugins;
  // Runs before the command line is parsed, so no --plugins value can be passed yet.
  const PluginSearch search = PluginSearchFromEnvironment(std::nullopt);
  plugins.place.places = PluginSearchPlaces(search);
  plugins.place.root = FindPluginRoot(search);
  if (plugins.place.root) plugins.formats = core::FormatNamesFound(*plugins.place.root);
  return plugins;
}

std::vector<std::string> FormatNamesOffered(const PluginsAtHand& plugins) {
  // No plug-ins found: the help still offers every format in k_formats, in that table's order.
  if (!plugins.formats.empty()) return plugins.formats;
  std::vector<std::string> names;
  names.reserve(k_formats.size());
  for (const FormatInfo& format : k_formats) names.emplace_back(format.name);
  return names;
}

std::string VersionText(std::string_view version, const PluginsAtHand& plugins) {
  std::string text = fmt::format("nastro {}\n", version);
  if (!plugins.place.root) return text + plugins.place.NotFoundMessage() + "\n";
  const std::vector<PluginEntry> entries = ListPlugins(*plugins.place.root);
  text += fmt::format("plug-ins in {}:\n", (*plugins.place.root / "plugins").string());
  for (const PluginEntry& entry : entries) {
    text += fmt::format("  {:<12} {}\n", entry.format, entry.file);
  }
  // CLI11 prints no newline of its own after the text.
  text.pop_back();
  return text;
}

}  // namespace nastro::cli
