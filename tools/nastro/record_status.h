// What `nastro record` shows while it records: a level meter with the tape time, the
// advice on the level of the leader, clipping as it happens, and the same as JSON events.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "extract_command.h"
#include "recording_input.h"

namespace nastro::cli {

class RecordStatus final : public LiveStatus {
 public:
  explicit RecordStatus(core::RecordingInput& input) : m_input(input) {}

  [[nodiscard]] std::string Line() override;
  [[nodiscard]] std::vector<std::string> TakeNotes() override;
  [[nodiscard]] std::vector<std::string> TakeEvents() override;

  void NoteFile() { m_files.fetch_add(1, std::memory_order_relaxed); }

 private:
  // The advice, the polarity and new clipping, each once, as (kind, text).
  std::vector<std::pair<std::string, std::string>> TakeNews();

  core::RecordingInput& m_input;
  std::atomic<std::size_t> m_files{0};
  std::vector<std::pair<std::string, std::string>> m_news_for_events;
  bool m_polarity_told = false;
  uint64_t m_clipped_told = 0;
  double m_clipping_told_at = -1e9;
  double m_level_event_at = -1e9;
};

}  // namespace nastro::cli
