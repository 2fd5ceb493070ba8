// A recording from a sound card as a live tape: its samples kept as FLAC and measured by a
// level meter as they pass on to the decoding, until the recording is stopped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "flac_archive.h"
#include "level_meter.h"
#include "live_tape.h"

namespace nastro::core {

struct RecordingLimits {
  std::optional<double> duration_seconds;  // the recording ends there
  // Once a file has been found, a silence this long ends the recording (the tape is over).
  std::optional<double> stop_after_silence_seconds;
};

class RecordingInput final : public LiveInput {
 public:
  // `frames`: the card's; `archive` takes every frame that reaches the decoding.
  RecordingInput(std::unique_ptr<FrameStream> frames, std::unique_ptr<FlacArchive> archive,
                 std::string label, RecordingLimits limits);

  LiveTape Open(const AudioOptions& options, const std::atomic<bool>* stop) override;

  // From any thread.
  [[nodiscard]] LevelMeter& meter() { return m_meter; }
  // A file was found: from now on a long enough silence ends the recording.
  void NoteFileFound() { m_file_found.store(true, std::memory_order_relaxed); }
  // The polarity the decoding reads the tape in, once Open has judged it.
  [[nodiscard]] std::optional<bool> inverted() const;
  // Finishes the FLAC. Throws OutputError.
  void CloseArchive();
  [[nodiscard]] const FlacArchive& archive() const { return *m_archive; }
  // Why the recording ended, when it was not the input's own end or a stop.
  [[nodiscard]] std::string ended_by() const;

  // The frames on their way to the decoding (public for the stream that passes them).
  class Tee;

 private:
  std::unique_ptr<FrameStream> m_frames;
  std::shared_ptr<FlacArchive> m_archive;
  std::string m_label;
  RecordingLimits m_limits;
  LevelMeter m_meter;
  std::atomic<bool> m_file_found{false};
  std::atomic<int> m_inverted{-1};
  std::atomic<int> m_ended_by{0};
};

}  // namespace nastro::core
