// The stop bound a fuzzer holds each plug-in to (the figures and their reasons live in the
// format registry).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "format_registry.h"

namespace nastro::fuzz {

// The bound of a plug-in the registry knows; tl_alder without its sibling reads nothing.
inline std::optional<uint64_t> StopBoundFor(std::string_view plugin, bool sibling_present = true) {
  if (plugin == "tl_alder" && !sibling_present) return stop_bounds::k_alder_alone;
  if (const FormatInfo* format = FindFormatByPlugin(plugin)) return format->stop_bound;
  return std::nullopt;
}

}  // namespace nastro::fuzz
