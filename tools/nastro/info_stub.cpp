// Stands in for `nastro info` until the histogram report is built.
#include <cstdio>

#include <fmt/format.h>

#include "info_command.h"

namespace nastro::cli {

int RunInfo(const InfoOptions& options) {
  fmt::print(stderr, "nastro info: not available yet ({})\n", options.tape.string());
  return 2;
}

}  // namespace nastro::cli
