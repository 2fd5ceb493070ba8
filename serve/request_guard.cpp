#include "request_guard.h"

#include <array>

namespace nastro::serve {
namespace {

constexpr std::array<std::string_view, 2> k_loopback_names = {"127.0.0.1", "localhost"};

bool IsOurHost(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string_view name : k_loopback_names) {
    // The match is exact on both name and ":PORT": for port 8080, "localhost:8080" passes while
    // "localhost:80800" and "localhost.x:8080" fail.
    if (host.size() == name.size() + suffix.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == suffix) {
      return true;
    }
  }
  return false;
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t k_shown = 80;
  std::string shown;
  // At most 80 bytes are shown, and any byte outside printable ASCII becomes '?'.
  for (const char c : text.substr(0, k_shown)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return "'" + shown + (text.size() > k_shown ? "...'" : "'");
}

// Rounded up, so that a size just over the limit never reads as equal to it.
std::string Size(std::size_t bytes) {
  constexpr std::size_t k_kilo = 1024;
  constexpr std::size_t k_mega = k_kilo * k_kilo;
  // From 10 MB up, sizes are whole MB, so 10 MB and one byte reads as 11 MB; below that, 1025
  // bytes reads as 2 KB.
  if (bytes >= 10 * k_mega) return std::to_string((bytes + k_mega - 1) / k_mega) + " MB";
  return std::to_string((bytes + k_kilo - 1) / k_kilo) + " KB";
}

}  // namespace

std::optional<std::string> CheckHost(std::string_view host, int port) {
  if (IsOurHost(host, port)) return std::nullopt;
  const std::string port_text = std::to_string(port);
  return "refused: this server answers only to 127.0.0.1:" + port_text +
         " or localhost:" + port_text + ", not to the host " + Quoted(host);
}

std::optional<std::string> CheckOrigin(std::string_view origin, std::string_view host, int port) {
  constexpr std::string_view k_scheme = "http://";
  if (origin.empty()) {
    return std::string(
        "refused: a request that changes anything must come from this "
        "server's own page (no Origin header)");
  }
  if (origin.substr(0, k_scheme.size()) == k_scheme &&
      IsOurHost(origin.substr(k_scheme.size()), port) && origin.substr(k_scheme.size()) == host) {
    return std::nullopt;
  }
  return "refused: a request that changes anything must come from this server's own page, "
         "not from " +
         Quoted(origin);
}

std::optional<std::string> CheckUploadSize(std::size_t bytes, std::size_t limit) {
  if (bytes <= limit) return std::nullopt;
  return "refused: the upload is " + Size(bytes) + "; at most " + Size(limit) +
         " can be sent at once";
}

}  // namespace nastro::serve
