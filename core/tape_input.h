// A tape to read, as every front end hands it to the core: a file, or bytes already in
// memory (an upload, standard input).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nastro::core {

struct TapeInput {
  std::string label;           // the tape as the user named it; used in every message
  std::filesystem::path path;  // empty for a tape in memory
  std::vector<uint8_t> bytes;  // the tape itself, when path is empty

  static TapeInput File(std::filesystem::path path, std::string label);
  static TapeInput Memory(std::vector<uint8_t> bytes, std::string label);
};

}  // namespace nastro::core
