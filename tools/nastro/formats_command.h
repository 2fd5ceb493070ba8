// `nastro formats`: the plug-ins found, with caption, file and format name.
#pragma once

#include "startup.h"

namespace nastro::cli {

// Exit codes: 0, or 2 when no plug-in folder was found.
int RunFormats(const PluginPlace& place);

}  // namespace nastro::cli
