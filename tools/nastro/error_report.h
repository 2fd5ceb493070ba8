// How a command reports an error it cannot get past: one line on standard error, after
// the program's name, so that it stands apart from what the command was asked to print.
#pragma once

#include <string_view>

namespace nastro::cli {

// Prints "nastro: MESSAGE" on standard error.
void Error(std::string_view message);

}  // namespace nastro::cli
