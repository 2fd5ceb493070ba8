/*
 * Turns the page's three text fields into RunSettings, checking each one and throwing
 * SettingsError with the offending text cut short and made printable. Format names are matched
 * against the plug-in choices given, a list that ChoicesFor builds from catalog entries by pairing
 * each with the registry format found under its plug-in file's stem.
 */
#include "run_settings.h"

#include <charconv>
#include <string>

#include "format_registry.h"

namespace nastro::serve {
namespace {

// Empty pieces are skipped, so "a,,b," gives {"a", "b"} and "," gives nothing; the std::min calls
// cover the case with no comma left (npos) and the last piece, where comma + 1 would pass the end.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t comma = std::min(text.find(','), text.size());
    if (comma > 0) parts.push_back(text.substr(0, comma));
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return parts;
}

// At most 40 bytes, with anything outside printable ASCII turned into '?', so an error message
// never echoes control or non-ASCII bytes back to the page.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 40)) shown += c >= 0x20 && c < 0x7F ? c : '?';
  return shown;
}

core::SpeedSetting SpeedFrom(std::string_view text) {
  // Empty means automatic at factor 1, the same as RunSettings' default.
  if (text.empty()) return {true, 1.0};
  const std::optional<core::SpeedSetting> speed = core::ParseSpeed(text);
  if (!speed) {
    // The buffers start zeroed because to_chars writes no terminator; std::string(low) stops at
    // the first byte it left untouched.
    char low[16]{};
    char high[16]{};
    std::to_chars(std::begin(low), std::end(low), core::k_min_speed);
    std::to_chars(std::begin(high), std::end(high), core::k_max_speed);
    throw SettingsError("speed must be auto or a number from " + std::string(low) + " to " +
                        std::string(high) + ", not '" + Shown(text) + "'");
  }
  return *speed;
}

// Channels past this are no recording's: a number that large is a typing slip.
constexpr int k_max_channel = 255;

std::optional<int> ChannelFrom(std::string_view text) {
  // Both "auto" and empty leave the channel to the extractor.
  if (text.empty() || text == "auto") return std::nullopt;
  int channel = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  // The whole text must be a number in 0..255: "3x" fails on the end check, "-1" parses but is
  // below zero, "+1" is a parse error, and "300" is out of range.
  if (error != std::errc() || end != text.data() + text.size() || channel < 0 ||
      channel > k_max_channel) {
    throw SettingsError("channel must be auto or a number from 0, not '" + Shown(text) + "'");
  }
  return channel;
}

}  // namespace

// One choice per entry, in the entries' order; the registry lookup uses the plug-in path's stem,
// the file name without its extension.
std::vector<core::PluginChoice> ChoicesFor(const std::vector<PluginEntry>& found) {
  std::vector<core::PluginChoice> choices;
  choices.reserve(found.size());
  for (const PluginEntry& entry : found) {
    choices.push_back(
        {entry.format, entry.file, entry.path, FindFormatByPlugin(entry.path.stem().string())});
  }
  return choices;
}

RunSettings ParseRunSettings(std::string_view formats, std::string_view speed,
                             const std::vector<core::PluginChoice>& found,
                             std::string_view channel) {
  RunSettings settings;
  settings.speed = SpeedFrom(speed);
  settings.channel = ChannelFrom(channel);
  const std::vector<std::string_view> names = SplitCommas(formats);
  // Any "auto" among the names, or no names at all, takes every plug-in found, so "x,auto" acts
  // the same as "auto".
  bool every = names.empty();
  for (const std::string_view name : names) every = every || name == "auto";
  if (every) {
    settings.plugins = found;
  } else {
    // Names keep the order given and are compared exactly with each choice's format name.
    for (const std::string_view name : names) {
      const auto match = std::find_if(found.begin(), found.end(),
                                      [name](const auto& choice) { return choice.format == name; });
      if (match == found.end()) {
        // The error lists every format found, comma separated, or "none" when there are none.
        std::string known;
        for (const core::PluginChoice& choice : found) {
          known += (known.empty() ? "" : ", ") + choice.format;
        }
        throw SettingsError("unknown format '" + Shown(name) +
                            "' (plug-ins found: " + (known.empty() ? "none" : known) + ")");
      }
      // A name given twice is kept once: "x,x" yields a single choice.
      const bool taken = std::any_of(settings.plugins.begin(), settings.plugins.end(),
                                     [name](const auto& choice) { return choice.format == name; });
      if (!taken) settings.plugins.push_back(*match);
    }
  }
  // Only reachable through the every-plug-in path with an empty `found`; a named list either adds
  // its matches or has already thrown.
  if (settings.plugins.empty()) throw SettingsError("no plug-ins found");
  return settings;
}

}  // namespace nastro::serve
