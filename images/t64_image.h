// A T64 tape container (the C64S emulator's format) holding programs.
//
// A 64-byte header, one 32-byte directory entry per file, then the files' bytes in the
// same order. The directory has exactly as many entries as files: readers take any
// maximum at or above the count used, and C64S's customary 30 would only pad the file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image_file.h"

namespace nastro::images {

inline constexpr std::size_t k_t64_header_size = 64;
inline constexpr std::size_t k_t64_entry_size = 32;
inline constexpr std::size_t k_t64_tape_name_length = 24;

// The whole container with `files` in order; `tape_name` (up to 24 characters) is made
// PETSCII. Throws ImageError for an empty list (readers take an empty directory as a
// damaged one), for a tape name that cannot be written and for a file whose end address
// (the address after its last byte) would pass $FFFF.
std::vector<uint8_t> BuildT64Image(std::span<const ImageFile> files,
                                   std::string_view tape_name = "NASTRO");

}  // namespace nastro::images
