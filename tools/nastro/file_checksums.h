// The checksums that identify a tape and the files on it, as `crc32(1)` gives them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "crc32.h"
#include "scanner.h"

namespace nastro::cli {

// The CRC-32 of the .prg that holds the file: its load address, then its bytes.
uint32_t PrgCrc32(const FoundFile& file);
// The CRC-32 of a whole file on disk. Throws std::runtime_error when it cannot be read.
uint32_t FileCrc32(const std::filesystem::path& path);

}  // namespace nastro::cli
