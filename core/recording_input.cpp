/*
 * Passes a sound card's frames on to the decoding through a Tee stream that, on each read, writes
 * them to the FLAC archive and the level meter and may end the stream early. Open wraps the Tee as
 * a live tape and records the polarity it judged; ended_by reports which limit, if any, ended the
 * stream, as the Tee stores it in a shared atomic.
 */
#include "recording_input.h"

namespace nastro::core {

namespace {
// Stored in m_ended_by; k_not_yet stays when the stream ends for any other reason, so ended_by
// gives an empty string.
enum EndedBy : int { k_not_yet = 0, k_duration = 1, k_silence = 2 };
}  // namespace

class RecordingInput::Tee final : public FrameStream {
 public:
  Tee(RecordingInput& owner, const std::atomic<bool>* stop) : m_owner(owner), m_stop(stop) {}
  [[nodiscard]] int sample_rate() const override { return m_owner.m_frames->sample_rate(); }
  [[nodiscard]] int channels() const override { return m_owner.m_frames->channels(); }

  std::size_t ReadFrames(std::span<float> interleaved) override {
    if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) return 0;
    const auto rate = static_cast<double>(sample_rate());
    const auto width = static_cast<std::size_t>(channels());
    // Checked before reading, from the meter's silence so far, and only once a file has been
    // found, so a quiet lead-in never ends the recording.
    if (m_owner.m_file_found.load(std::memory_order_relaxed) &&
        m_owner.m_limits.stop_after_silence_seconds &&
        m_owner.m_meter.SilentSeconds() >= *m_owner.m_limits.stop_after_silence_seconds) {
      m_owner.m_ended_by.store(k_silence);
      return 0;
    }
    std::size_t frames = m_owner.m_frames->ReadFrames(interleaved);
    if (m_owner.m_limits.duration_seconds) {
      // Frames are cut so the total reaches the limit exactly: at 44100 Hz, 10 s gives 441000;
      // with 440000 taken and 4096 read, 1000 pass, and each later read passes none.
      const auto limit = static_cast<uint64_t>(*m_owner.m_limits.duration_seconds * rate);
      if (m_taken + frames >= limit) {
        frames = static_cast<std::size_t>(limit - m_taken);
        m_owner.m_ended_by.store(k_duration);
      }
    }
    const auto samples = interleaved.first(frames * width);
    m_owner.m_archive->Write(samples);
    m_owner.m_meter.Add(samples);
    m_taken += frames;
    return frames;
  }

 private:
  RecordingInput& m_owner;
  const std::atomic<bool>* m_stop;
  uint64_t m_taken = 0;
};

RecordingInput::RecordingInput(std::unique_ptr<FrameStream> frames,
                               std::unique_ptr<FlacArchive> archive, std::string label,
                               RecordingLimits limits)
    : m_frames(std::move(frames)),
      m_archive(std::move(archive)),
      m_label(std::move(label)),
      m_limits(limits),
      m_meter(m_frames->sample_rate(), m_frames->channels()) {}

LiveTape RecordingInput::Open(const AudioOptions& options, const std::atomic<bool>* stop) {
  LiveTape tape =
      OpenLiveAudio(std::make_unique<Tee>(*this, stop), m_label, options, "capture", "float");
  m_inverted.store(tape.info.inverted ? 1 : 0);
  return tape;
}

std::optional<bool> RecordingInput::inverted() const {
  const int inverted = m_inverted.load();
  if (inverted < 0) return std::nullopt;
  return inverted == 1;
}

void RecordingInput::CloseArchive() {
  m_archive->Close();
}

std::string RecordingInput::ended_by() const {
  switch (m_ended_by.load()) {
    case k_duration:
      return "its --duration";
    case k_silence:
      return "silence after the last file (--stop-after)";
    default:
      return {};
  }
}

}  // namespace nastro::core
