// The tape formats nastro knows: the name users type, the plug-in that reads it and the
// caption that plug-in publishes. A plug-in found that is not listed here still works;
// its format name is derived from its file name.
#pragma once

#include <array>
#include <string_view>

namespace nastro {

struct FormatInfo {
  std::string_view name;     // --format NAME
  std::string_view plugin;   // library file name without ".so"
  std::string_view caption;  // the plug-in's Caption
  // The pulse length, in host units, that splits the format's short pulses from its long
  // ones. The ABI does not carry it, so the host keeps it for histograms and --speed auto.
  double threshold;
  // The threshold that the tape's two main pulse clusters should straddle for this
  // plug-in: --speed auto calibrates on it. It is the format's own threshold, except where
  // another format's leader dominates the tape: a chiocciola tape begins with a standard
  // loader, whose S and M pulses outnumber the fast part's.
  double speed_threshold;
};

inline constexpr std::array<FormatInfo, 5> k_formats{{
    {"com64", "tl_birch", "Com 64", 22, 22},
    {"magnifici", "tl_cedar", "I Magnifici Sette", 16, 16},
    {"poke", "tl_larch", "Poke", 12, 12},
    {"chiocciola", "tl_alder", "Caricamento chiocciola", 12, 20.4},
    // Standard tapes have three pulse classes; this is the short/medium boundary.
    {"standard", "tl_maple", "Commodore standard", 20.4, 20.4},
}};

inline const FormatInfo* FindFormatByName(std::string_view name) {
  for (const FormatInfo& format : k_formats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

inline const FormatInfo* FindFormatByPlugin(std::string_view plugin) {
  for (const FormatInfo& format : k_formats) {
    if (format.plugin == plugin) return &format;
  }
  return nullptr;
}

}  // namespace nastro
