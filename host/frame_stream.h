// A recording that arrives as it plays (a pipe, a sound card): frames of interleaved
// float samples, read once, in order.
#pragma once

#include <cstddef>
#include <span>

namespace nastro {

class FrameStream {
 public:
  FrameStream() = default;
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;
  virtual ~FrameStream() = default;

  [[nodiscard]] virtual int sample_rate() const = 0;
  [[nodiscard]] virtual int channels() const = 0;
  // Waits for some frames and puts them in `interleaved` (whole frames, as many as fit);
  // returns how many frames, 0 at the end. Throws TapeError on a read error.
  virtual std::size_t ReadFrames(std::span<float> interleaved) = 0;
};

}  // namespace nastro
