/*
 * Builds a TapeInput from one source, a path, bytes in memory or a live stream; each factory sets
 * only that source and the label, leaving the others empty.
 */
#include "tape_input.h"

#include <utility>

namespace nastro::core {

TapeInput TapeInput::File(std::filesystem::path path, std::string label) {
  TapeInput input;
  input.path = std::move(path);
  input.label = std::move(label);
  return input;
}

TapeInput TapeInput::Memory(std::vector<uint8_t> bytes, std::string label) {
  TapeInput input;
  input.bytes = std::move(bytes);
  input.label = std::move(label);
  return input;
}

TapeInput TapeInput::Live(std::shared_ptr<LiveInput> live, std::string label) {
  TapeInput input;
  input.live = std::move(live);
  input.label = std::move(label);
  return input;
}

}  // namespace nastro::core
