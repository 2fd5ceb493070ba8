/*
 * Checks the sample rate, then opens a 16-bit mono WAV or FLAC stream with libsndfile on the
 * descriptor of an AtomicFile. It pulls samples from WaveformGenerator in fixed blocks until Fill
 * returns 0. Commit runs only after libsndfile has closed without error, so any throw before it
 * leaves the output uncommitted.
 */
#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "tape_writer.h"
#include "waveform_generator.h"

namespace nastro::encode {

namespace {

// 32768 samples per block.
constexpr std::size_t k_block_samples = 1 << 15;
// FLAC's limit, and far above any rate a tape needs.
constexpr int k_max_sample_rate = 655350;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

void WriteAudio(const std::filesystem::path& path, std::span<const uint32_t> cycles,
                const AudioWriteOptions& options, Overwrite overwrite) {
  if (options.sample_rate < 8000 || options.sample_rate > k_max_sample_rate) {
    throw WriteError(path.string() + ": sample rate " + std::to_string(options.sample_rate) +
                     " Hz is outside 8000 to " + std::to_string(k_max_sample_rate));
  }
  SF_INFO info{};
  info.samplerate = options.sample_rate;
  info.channels = 1;
  info.format = (options.container == AudioContainer::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) |
                SF_FORMAT_PCM_16;

  AtomicFile output(path, overwrite);
  // libsndfile leaves the descriptor open: the atomic file syncs, closes and renames it.
  std::unique_ptr<SNDFILE, SoundFileCloser> file(
      sf_open_fd(output.fd(), SFM_WRITE, &info, SF_FALSE));
  // There is no handle after a failed open, so the null argument asks libsndfile for its last
  // error.
  if (!file) throw WriteError(path.string() + ": cannot write: " + sf_strerror(nullptr));

  WaveformGenerator generator(cycles, options.sample_rate, options.waveform);
  std::vector<int16_t> block(k_block_samples);
  while (const std::size_t count = generator.Fill(block)) {
    const auto frames = static_cast<sf_count_t>(count);
    if (sf_writef_short(file.get(), block.data(), frames) != frames) {
      throw WriteError(path.string() + ": cannot write: " + sf_strerror(file.get()));
    }
  }
  // release hands the handle to sf_close, so the unique_ptr does not close it a second time. A
  // failed close throws before Commit.
  if (sf_close(file.release()) != 0) {
    throw WriteError(path.string() + ": cannot write: the audio did not close cleanly");
  }
  output.Commit();
}

}  // namespace nastro::encode
