// `-` for a tape: the bytes on standard input, read whole, so that the readers (which go
// through a tape more than once) and the type check by content work as on a file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tape_input.h"

namespace nastro::cli {

inline constexpr const char* k_standard_input_name = "-";
// How a tape on standard input is named in messages and reports.
inline constexpr const char* k_standard_input_label = "standard input";

// Throws std::runtime_error when standard input is a terminal (nobody types a tape),
// cannot be read, or Ctrl-C stopped the reading.
std::vector<uint8_t> ReadStandardInput();

// The tape on standard input, read as it arrives (core::TapeInput::Live). Throws
// std::runtime_error when standard input is a terminal.
core::TapeInput StandardInputTape();

}  // namespace nastro::cli
