// `nastro serve`: a page in the browser to drop tapes on, watch them decode and take the
// files, served on the loopback address only.
#pragma once

#include "startup.h"

namespace nastro::cli {

struct ServeOptions {
  int port = 0;       // 0: any free port
  bool open = false;  // open the page in the desktop's browser
};

// Serves until Ctrl-C. Exit codes: 0 stopped by Ctrl-C, 2 no plug-ins or no port.
int RunServe(const ServeOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
