// Writes .prg files: a 2-byte little-endian load address, then the bytes.
//
// Every file is written to a temporary name in the target folder and renamed into place,
// so a crash or a full disk never leaves a partial program under its real name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "atomic_file.h"

namespace nastro {

// Creates the folder (and its parents) when missing. Throws OutputError when it cannot,
// or when the path exists and is not a folder.
void PrepareOutputDirectory(const std::filesystem::path& directory);

// The paths that already exist (as anything: a file, a folder or a dangling link), in
// the order given.
std::vector<std::filesystem::path> ExistingPaths(std::span<const std::filesystem::path> paths);

// Writes one program. Without `overwrite` an existing file is never replaced, even one
// that appeared after ExistingPaths looked: the rename itself refuses. Throws OutputError.
void WriteProgramFile(const std::filesystem::path& path, uint16_t load_address,
                      std::span<const uint8_t> data, bool overwrite);

}  // namespace nastro
