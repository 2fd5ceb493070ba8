/*
 * Prints a command's fatal error on standard error, prefixed "nastro:".
 */
#include "error_report.h"

#include <fmt/format.h>

#include <cstdio>

namespace nastro::cli {

void Error(std::string_view message) {
  fmt::print(stderr, "nastro: {}\n", message);
}

}  // namespace nastro::cli
