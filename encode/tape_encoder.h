// Turns programs into a tape in one of the formats, as pulse lengths.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encode_error.h"
#include "program.h"

namespace nastro::encode {

// The whole tape in PAL CPU cycles: each program in turn, with a gap between files.
// Throws EncodeError for an unknown format name.
std::vector<uint32_t> EncodeTape(std::string_view format, std::span<const Program> programs);

// The same tape in host units, as a host would hand it to a plug-in.
std::vector<int32_t> EncodeTapeAsHostUnits(std::string_view format,
                                           std::span<const Program> programs);

// PAL cycles to host units, pulse by pulse.
std::vector<int32_t> CyclesToHostUnits(std::span<const uint32_t> cycles);

}  // namespace nastro::encode
