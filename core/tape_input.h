// A tape to read, as every front end hands it to the core: a file, bytes already in
// memory (an upload), or a tape that arrives as it plays (standard input, a sound card).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "live_tape.h"

namespace nastro::core {

struct TapeInput {
  std::string label;           // the tape as the user named it; used in every message
  std::filesystem::path path;  // empty for a tape in memory
  std::vector<uint8_t> bytes;  // the tape itself, when path is empty
  // A tape read as it comes, once: in place of path and bytes. Its files are reported as
  // soon as they are final (EventSink::OnLiveFile).
  std::shared_ptr<LiveInput> live;

  static TapeInput File(std::filesystem::path path, std::string label);
  static TapeInput Memory(std::vector<uint8_t> bytes, std::string label);
  static TapeInput Live(std::shared_ptr<LiveInput> live, std::string label);
};

}  // namespace nastro::core
