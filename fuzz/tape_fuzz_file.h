// A scratch file for the tape reader fuzzers: the readers take a path, so each input is
// written to a file of this process's own before it is opened.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "pulse_source.h"

namespace nastro::fuzz {

inline const std::filesystem::path& ScratchPath(const char* suffix) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("nastro-fuzz-" + std::to_string(getpid()) + suffix);
  return path;
}

inline void WriteScratch(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Reads every pulse of a tape. Aborts on a negative pulse, or on more pulses than the
// input could hold: a reader that serves more would never end.
inline void DrainPulses(PulseSource& pulses, std::size_t most_pulses) {
  std::vector<int32_t> chunk(4096);
  std::size_t total = 0;
  while (const std::size_t count = pulses.Read(chunk)) {
    total += count;
    if (total > most_pulses) std::abort();
    for (std::size_t i = 0; i < count; ++i) {
      if (chunk[i] < 0) std::abort();
    }
  }
}

}  // namespace nastro::fuzz
