// A tape to read, opened: a file as it is, bytes in memory under a name that the TAP
// reader and libsndfile can open, or a live tape, whose pulses can be read once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "memory_tape.h"
#include "tape_file.h"
#include "tape_input.h"

namespace nastro::core {

class OpenedTape {
 public:
  // Throws TapeError naming the tape by its label. A live tape stops arriving once `stop`
  // is set.
  OpenedTape(const TapeInput& input, const AudioOptions& options,
             const std::atomic<bool>* stop = nullptr);
  ~OpenedTape() = default;
  OpenedTape(const OpenedTape&) = delete;
  OpenedTape& operator=(const OpenedTape&) = delete;

  // A tape on file or in memory (not live).
  [[nodiscard]] const TapeFile& tape() const { return *m_tape; }
  [[nodiscard]] const TapeInfo& info() const { return m_tape ? m_tape->info() : m_live.info; }
  [[nodiscard]] bool live() const { return !m_tape; }
  // A fresh stream of the pulses; a live tape's only stream, once.
  [[nodiscard]] std::unique_ptr<PulseSource> OpenPulses();
  // The path the readers opened (for a tape in memory, its memory file's).
  [[nodiscard]] const std::string& path() const { return m_path; }
  // A reader's message, which names the path it opened, in terms of the tape's label.
  [[nodiscard]] std::string InTermsOfLabel(std::string message) const;

 private:
  std::string m_label;
  std::optional<MemoryTape> m_memory;  // a tape given as bytes
  std::string m_path;
  std::optional<TapeFile> m_tape;
  LiveTape m_live;
};

}  // namespace nastro::core
