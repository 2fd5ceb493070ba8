// The bundled example tape: a few small programs in each of nastro's own formats.
#pragma once

#include <cstdint>
#include <vector>

#include "program.h"

namespace nastro::example {

// The programs each format's part of the tape holds, named after the format.
std::vector<encode::Program> ExamplePrograms(std::string_view format);

// How many files the whole tape gives: every format's programs, and the loaders of the
// formats whose programs come after one.
std::size_t ExampleFileCount();

// The whole tape in PAL CPU cycles, ready for WriteTap.
std::vector<uint32_t> ExampleTapeCycles();

}  // namespace nastro::example
