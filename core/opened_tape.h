// A tape to read, opened: a file as it is, or bytes in memory under a name that the TAP
// reader and libsndfile can open.
#pragma once

#include <optional>
#include <string>

#include "memory_tape.h"
#include "tape_file.h"
#include "tape_input.h"

namespace nastro::core {

class OpenedTape {
 public:
  // Throws TapeError naming the tape by its label.
  OpenedTape(const TapeInput& input, const AudioOptions& options);
  ~OpenedTape() = default;
  OpenedTape(const OpenedTape&) = delete;
  OpenedTape& operator=(const OpenedTape&) = delete;

  [[nodiscard]] const TapeFile& tape() const { return *m_tape; }
  // The path the readers opened (for a tape in memory, its memory file's).
  [[nodiscard]] const std::string& path() const { return m_path; }
  // A reader's message, which names the path it opened, in terms of the tape's label.
  [[nodiscard]] std::string InTermsOfLabel(std::string message) const;

 private:
  std::string m_label;
  std::optional<MemoryTape> m_memory;  // a tape given as bytes
  std::string m_path;
  std::optional<TapeFile> m_tape;
};

}  // namespace nastro::core
