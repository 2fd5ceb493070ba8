// A 1541 disk image (D64: 35 tracks, 683 sectors, no error bytes) holding programs.
//
// The layout is the one the 1541's DOS writes: the BAM at track 18 sector 0, the directory
// chained from 18/1 with sectors three apart, and each file in a chain of 254-byte blocks
// ten sectors apart, starting on the free track nearest the directory track and never on
// track 18. Each file is a closed PRG whose first two bytes are its load address.
//
// Names are written as given (trimmed of their padding and padded with 0xA0), repeats
// included: a directory can hold the same name twice, though LOAD finds only the first.
// Making them unique is the caller's part (core/image_output).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image_file.h"

namespace nastro::images {

inline constexpr std::size_t k_d64_image_size = 174848;
inline constexpr std::size_t k_d64_blank_free_blocks = 664;  // every track but 18
inline constexpr std::size_t k_d64_max_files = 144;          // 18 directory sectors of 8
inline constexpr std::size_t k_d64_block_payload = 254;

struct D64Options {
  std::string disk_name = "NASTRO";  // up to 16 characters, made PETSCII
  std::string disk_id = "00";        // exactly 2 characters, made PETSCII
};

// The blocks a file takes on the disk: its load address and bytes, 254 to a block.
std::size_t D64Blocks(const ImageFile& file);

// The whole image with `files` in directory order. Throws ImageError for more than 144
// files ("more than 144 files"), for a file that does not fit in the blocks still free
// ("disk full: ... does not fit") and for a disk name or ID that cannot be written.
std::vector<uint8_t> BuildD64Image(std::span<const ImageFile> files,
                                   const D64Options& options = {});

}  // namespace nastro::images
