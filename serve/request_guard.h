// Which requests the local server answers at all.
//
// The server listens on the loopback address only, but a web page on any other site can
// still make the browser talk to it: through a host name that the attacker's DNS points
// at 127.0.0.1 (DNS rebinding), or by posting a form across sites. The Host header must
// therefore name the loopback address with our port, and every request that changes state
// must come from our own page, by its Origin.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nastro::serve {

// The largest request body accepted: one upload of tapes at once.
inline constexpr std::size_t k_max_upload_bytes = std::size_t{512} * 1024 * 1024;

// nullopt when `host` (the Host header) is 127.0.0.1:PORT or localhost:PORT; otherwise
// the reason for refusing, for a 403 page.
std::optional<std::string> CheckHost(std::string_view host, int port);

// nullopt when `origin` (the Origin header) is http://127.0.0.1:PORT or
// http://localhost:PORT, the same name as `host`; otherwise the reason for refusing. A
// missing Origin is refused: browsers send one with every POST.
std::optional<std::string> CheckOrigin(std::string_view origin, std::string_view host, int port);

// The 413 text for a body of `bytes`, or nullopt when it fits within `limit`.
std::optional<std::string> CheckUploadSize(std::size_t bytes, std::size_t limit);

}  // namespace nastro::serve
