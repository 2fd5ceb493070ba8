// The page's files, built into the program so that it needs nothing from disk or network.
#pragma once

#include <span>
#include <string_view>

namespace nastro::serve {

struct WebAsset {
  std::string_view path;          // "/app.js"; "/" for the page itself
  std::string_view content_type;  // with charset for text
  std::string_view bytes;
};

// Generated at build time from serve/web/.
std::span<const WebAsset> WebAssets();

}  // namespace nastro::serve
