/*
 * Opens a tape that is still arriving, reading only its start. StreamInput::Open reads up to a TAP
 * header's worth of bytes. A TAP goes to a TapPulseSource fed by the stream; anything else goes to
 * a SoundStream, wrapped so that it ends on the stop flag. OpenLiveAudio copies the first frames
 * into an in-memory WAV file and judges them with the reader a file gets. It then opens the pulse
 * source on that file together with the frames still to come. Reader messages that name the memory
 * file are rewritten to name the tape.
 */
#include "live_tape.h"

#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "audio_reader.h"
#include "file_reader.h"
#include "sound_stream.h"
#include "tap_reader.h"

namespace nastro {
namespace {

// The start of a live recording that is judged before decoding begins, as a file's first
// seconds are (channel, polarity, the levels of signal and hiss), in at most this many
// bytes of samples. Nothing is decoded before it has come, so it is shorter than a file's
// 30 seconds: a standard leader's length, which is what the judging needs.
constexpr double k_judged_seconds = 10.0;
// The byte cap matters only at high rates: stereo 4-byte floats give 16 MiB / 8 = 2,097,152
// frames, while 10 seconds at 48000 Hz is 480,000.
constexpr std::size_t k_judged_bytes = std::size_t{16} << 20;
constexpr std::size_t k_frames_at_once = 4096;

// A memory file, closed with its owner.
class MemoryFile {
 public:
  // The file has no name on disk; path() reaches it through /proc/self/fd so readers that take a
  // path can open it.
  MemoryFile() : m_fd(memfd_create("nastro-live", MFD_CLOEXEC)) {
    if (m_fd < 0) throw TapeError("cannot hold the start of the recording in memory");
  }
  ~MemoryFile() { close(m_fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  [[nodiscard]] int fd() const { return m_fd; }
  [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd;
};

// Replaces the memory file's path in a reader's message with the tape's label.
std::string InTermsOf(std::string message, const std::string& path, const std::string& label) {
  // Searching on from at + label.size() skips the text just inserted, so a label that contains the
  // path is not replaced again.
  for (std::size_t at = message.find(path); at != std::string::npos;
       at = message.find(path, at + label.size())) {
    message.replace(at, path.size(), label);
  }
  return message;
}

// Passes the frames of a stream on, once, and ends when `stop` is set.
class StoppableFrames final : public FrameStream {
 public:
  StoppableFrames(std::unique_ptr<FrameStream> inner, const std::atomic<bool>* stop)
      : m_inner(std::move(inner)), m_stop(stop) {}
  [[nodiscard]] int sample_rate() const override { return m_inner->sample_rate(); }
  [[nodiscard]] int channels() const override { return m_inner->channels(); }
  std::size_t ReadFrames(std::span<float> interleaved) override {
    // Checked before every read, so a set stop ends the frames at the next call, as the end of the
    // tape would.
    if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) return 0;
    return m_inner->ReadFrames(interleaved);
  }

 private:
  std::unique_ptr<FrameStream> m_inner;
  const std::atomic<bool>* m_stop;
};

}  // namespace

LiveTape OpenLiveAudio(std::unique_ptr<FrameStream> frames, const std::string& label,
                       const AudioOptions& options, std::string container,
                       std::string sample_format) {
  const int rate = frames->sample_rate();
  const int channels = frames->channels();
  const MemoryFile start;
  {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_fd(start.fd(), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) throw TapeError(FileMessage(label, "cannot hold the start in memory"));
    const auto frame_bytes = sizeof(float) * static_cast<std::size_t>(channels);
    // Both limits apply: at 44100 Hz stereo, 441,000 frames for the seconds against 2,097,152 for
    // the bytes, so 441,000 frames are held.
    const auto limit =
        std::min(static_cast<std::size_t>(k_judged_seconds * rate), k_judged_bytes / frame_bytes);
    std::vector<float> block(k_frames_at_once * static_cast<std::size_t>(channels));
    std::size_t held = 0;
    // Frames that end early leave a shorter start, which is judged on what came.
    while (held < limit) {
      const std::size_t want = std::min(k_frames_at_once, limit - held);
      const std::size_t got =
          frames->ReadFrames(std::span(block).first(want * static_cast<std::size_t>(channels)));
      if (got == 0) break;
      sf_writef_float(file, block.data(), static_cast<sf_count_t>(got));
      held += got;
    }
    sf_close(file);
    // With no frame at all there is nothing to judge, so this throws before any reader opens the
    // empty file.
    if (held == 0) throw TapeError(FileMessage(label, "the recording holds no audio"));
  }
  const std::string path = start.path();
  try {
    LiveTape tape;
    tape.info = ReadAudioInfo(path, options);
    for (std::string& warning : tape.info.warnings) warning = InTermsOf(warning, path, label);
    tape.info.container = std::move(container);
    tape.info.sample_format = std::move(sample_format);
    // The info was measured on the held start only, so length and duration are zeroed rather than
    // reporting the start's length.
    tape.info.frames = 0;
    tape.info.duration_seconds = 0;
    // The pulse source gets the memory file's path, the channel and polarity just judged, and the
    // stream that continues past the held start.
    tape.pulses = OpenAudioPulses(path, tape.info.channel, tape.info.inverted, std::move(frames));
    return tape;
  } catch (const TapeError& error) {
    throw TapeError(InTermsOf(error.what(), path, label));
  }
}

LiveTape StreamInput::Open(const AudioOptions& options, const std::atomic<bool>* stop) {
  m_stream->SetStop(stop);
  const std::string& label = m_stream->label();
  std::vector<uint8_t> head(k_tap_header_size);
  // ReadFull returns fewer than a header's bytes when the input ends early, and the vector is cut
  // to what came. Those bytes are handed to SoundStream when the input is not a TAP.
  head.resize(m_stream->ReadFull(head));
  if (head.empty()) throw TapeError(FileMessage(label, "empty input"));
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  const std::string_view magic = text.substr(0, k_tap_magic.size());
  if (magic == k_c16_tap_magic) {
    throw TapeError(
        FileMessage(label, "a C16/Plus/4 TAP file (C16-TAPE-RAW); nastro reads C64 tapes"));
  }
  // An input that ends partway through the TAP magic also matches here, so it is reported as a
  // truncated header rather than tried as audio.
  if (k_tap_magic.starts_with(magic)) {
    if (head.size() < k_tap_header_size) {
      throw TapeError(FileMessage(label, "truncated TAP header (" + std::to_string(head.size()) +
                                             " of " + std::to_string(k_tap_header_size) +
                                             " bytes)"));
    }
    LiveTape tape;
    tape.info =
        TapHeaderInfo(label, std::span<const uint8_t, k_tap_header_size>(head.data(), head.size()));
    // The lambda holds its own shared_ptr to the stream, so the stream lives as long as the pulse
    // source's reader does.
    FileReader reader([stream = m_stream](std::span<uint8_t> out) { return stream->ReadSome(out); },
                      label);
    tape.pulses = std::make_unique<TapPulseSource>(std::move(reader), tape.info.tap_version,
                                                   tape.info.clock_hz);
    return tape;
  }
  auto sound = std::make_unique<SoundStream>(m_stream, std::move(head));
  std::string container = SoundContainerName(sound->sf_format());
  std::string sample_format = SampleFormatName(sound->sf_format());
  // Container and sample-format names are taken before the sound stream is moved into the wrapper
  // that honours `stop`.
  return OpenLiveAudio(std::make_unique<StoppableFrames>(std::move(sound), stop), label, options,
                       std::move(container), std::move(sample_format));
}

}  // namespace nastro
