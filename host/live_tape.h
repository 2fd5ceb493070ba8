// A tape that arrives as it plays: read once, from its start, while it comes in. Standard
// input (a TAP or audio) and a sound card are both such tapes.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "frame_stream.h"
#include "input_stream.h"
#include "pulse_source.h"
#include "tape_file.h"

namespace nastro {

struct LiveTape {
  TapeInfo info;  // no length: it is not known until the tape has ended
  std::unique_ptr<PulseSource> pulses;
};

// Where a live tape comes from. Open is called once, on the thread that will read the
// pulses; it reads the start of the tape (an audio tape's first seconds, to judge its
// channel and polarity as a file's are judged) and returns. Once `stop` is set the pulses
// end as if the tape had.
class LiveInput {
 public:
  LiveInput() = default;
  LiveInput(const LiveInput&) = delete;
  LiveInput& operator=(const LiveInput&) = delete;
  virtual ~LiveInput() = default;

  // Throws TapeError naming the tape.
  virtual LiveTape Open(const AudioOptions& options, const std::atomic<bool>* stop) = 0;
};

// A TAP file or audio libsndfile reads, told apart by its first bytes.
class StreamInput final : public LiveInput {
 public:
  explicit StreamInput(std::shared_ptr<InputStream> stream) : m_stream(std::move(stream)) {}
  LiveTape Open(const AudioOptions& options, const std::atomic<bool>* stop) override;

 private:
  std::shared_ptr<InputStream> m_stream;
};

// Audio frames as they come, `container` and `sample_format` describing them for reports.
// Throws TapeError naming `label` when no frame comes at all.
LiveTape OpenLiveAudio(std::unique_ptr<FrameStream> frames, const std::string& label,
                       const AudioOptions& options, std::string container,
                       std::string sample_format);

}  // namespace nastro
