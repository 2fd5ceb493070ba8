// A scratch file for the tape reader fuzzers: the readers take a path, so each input is
// written to a file of this process's own before it is opened.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace nastro::fuzz {

inline const std::filesystem::path& ScratchPath(const char* suffix) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("nastro-fuzz-" + std::to_string(getpid()) + suffix);
  return path;
}

inline void WriteScratch(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nastro::fuzz
