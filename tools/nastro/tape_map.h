// Where a tape's files lie along it, what share of the tape they account for, the spans
// nobody decoded, and the checksums that identify the files and the tape.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "scanner.h"

namespace nastro::cli {

struct TimeSpan {
  double begin = 0;  // seconds from the start of the tape
  double end = 0;
  [[nodiscard]] double length() const { return end - begin; }
};

struct TapeMap {
  double duration = 0;
  double decoded_seconds = 0;  // tape inside some file's span, overlaps counted once
  // The spans inside no file's span, at least `min_undecoded` long, in tape order.
  std::vector<TimeSpan> undecoded;

  [[nodiscard]] double decoded_share() const {
    return duration > 0 ? decoded_seconds / duration : 0;
  }
};

// A file spans from its position to where its last byte was read.
TimeSpan FileSpan(const FoundFile& file);

// Maps the files onto a tape of `duration` seconds. Spans are clipped to the tape.
TapeMap MapTape(std::span<const FoundFile> files, double duration, double min_undecoded);

// The CRC-32 of zlib, PNG and `crc32(1)`; pass the previous result to continue.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
// The CRC-32 of the .prg that holds the file: its load address, then its bytes.
uint32_t PrgCrc32(const FoundFile& file);
// The CRC-32 of a whole file on disk. Throws std::runtime_error when it cannot be read.
uint32_t FileCrc32(const std::filesystem::path& path);

}  // namespace nastro::cli
