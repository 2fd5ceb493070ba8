// Audio in any container libsndfile reads (WAV, FLAC, ...) arriving on a stream, decoded
// as it comes.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_stream.h"
#include "input_stream.h"

namespace nastro {

class SoundStream final : public FrameStream {
 public:
  // `head`: the stream's first bytes, already read from it. Throws TapeError naming the
  // stream when libsndfile cannot read it.
  SoundStream(std::shared_ptr<InputStream> stream, std::vector<uint8_t> head);
  ~SoundStream() override;

  [[nodiscard]] int sample_rate() const override { return m_sample_rate; }
  [[nodiscard]] int channels() const override { return m_channels; }
  std::size_t ReadFrames(std::span<float> interleaved) override;
  [[nodiscard]] int sf_format() const { return m_format; }

  // libsndfile's virtual I/O, over the stream (public for its C callbacks).
  struct Source;

 private:
  std::unique_ptr<Source> m_source;
  void* m_file = nullptr;  // SNDFILE*
  int m_sample_rate = 0;
  int m_channels = 0;
  int m_format = 0;
};

}  // namespace nastro
