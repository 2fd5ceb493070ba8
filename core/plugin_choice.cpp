/*
 * Turns the plug-ins listed under a root into an ordered choice. Listing and ranking both come
 * first: known registry formats by their index, then the rest. A run takes either every plug-in
 * found or the named formats, checked against what was found. PluginChoice rows pair each entry
 * with its registry row, looked up by the library's file stem.
 */
#include "plugin_choice.h"

#include <algorithm>
#include <cctype>

#include "plugin_catalog.h"

namespace nastro::core {
namespace {

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The registry's order first (the order users read in the docs), then the rest by file.
std::size_t Rank(const PluginEntry& entry) {
  for (std::size_t i = 0; i < k_formats.size(); ++i) {
    if (k_formats[i].name == entry.format) return i;
  }
  // One past the last registry index, so every unregistered plug-in ties, and the stable sort
  // leaves those in the order ListPlugins returned them.
  return k_formats.size();
}

PluginChoice Choice(const PluginEntry& entry) {
  // Cuts from the last ".so" on: "tl_birch.so" gives "tl_birch"; without ".so", rfind returns npos
  // and the whole name is kept.
  const std::string stem = entry.file.substr(0, entry.file.rfind(".so"));
  return PluginChoice{entry.format, entry.file, entry.path, FindFormatByPlugin(stem)};
}

}  // namespace

std::vector<std::string> FormatNamesFound(const std::filesystem::path& root) {
  std::vector<PluginEntry> found = ListPlugins(root);
  std::stable_sort(found.begin(), found.end(),
                   [](const PluginEntry& a, const PluginEntry& b) { return Rank(a) < Rank(b); });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const PluginEntry& entry : found) names.push_back(entry.format);
  return names;
}

std::vector<PluginChoice> ChoosePlugins(const std::filesystem::path& root,
                                        std::span<const std::string> formats) {
  std::vector<PluginEntry> found = ListPlugins(root);
  std::stable_sort(found.begin(), found.end(),
                   [](const PluginEntry& a, const PluginEntry& b) { return Rank(a) < Rank(b); });
  // Checked before the names, so an empty folder is an error even when no format was asked for.
  if (found.empty()) throw UsageError("no plug-ins in " + (root / "plugins").string());

  // One "auto", in any case, anywhere among the names selects everything, and the other names are
  // then not checked at all.
  const bool every = formats.empty() ||
                     std::any_of(formats.begin(), formats.end(),
                                 [](const std::string& name) { return Lowercase(name) == "auto"; });
  std::vector<PluginChoice> chosen;
  if (every) {
    for (const PluginEntry& entry : found) chosen.push_back(Choice(entry));
    return chosen;
  }
  for (const std::string& format : formats) {
    const std::string wanted = Lowercase(format);
    // Only the user's name is lowercased, so a plug-in format spelled with capitals never matches.
    const auto entry = std::find_if(found.begin(), found.end(),
                                    [&](const PluginEntry& e) { return e.format == wanted; });
    if (entry == found.end()) {
      // The message lists every format found, in rank order, so the user sees what could be named.
      std::string known;
      for (const PluginEntry& plugin : found) {
        if (!known.empty()) known += ", ";
        known += plugin.format;
      }
      std::string message = "unknown format '";
      message += format;
      message += "' (plug-ins found: ";
      message += known;
      message += ")";
      throw UsageError(message);
    }
    // A format named twice, even in another case, is kept once at its first place; named formats
    // keep the user's order.
    const bool repeated = std::any_of(chosen.begin(), chosen.end(),
                                      [&](const PluginChoice& c) { return c.format == wanted; });
    if (!repeated) chosen.push_back(Choice(*entry));
  }
  return chosen;
}

}  // namespace nastro::core
