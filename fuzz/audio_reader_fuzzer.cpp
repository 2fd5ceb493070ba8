// The audio path over arbitrary samples: a WAV file is built from the input in one of the
// sample formats libsndfile writes, and read back through the tape reader, which turns it
// into pulses with the edge detector. Every pulse is a length of zero or more.
//
//   byte 0  sample format (k_formats)      byte 2  sample rate (k_rates)
//   byte 1  channels, 1 or 2               byte 3  options: bit 0 channel, bits 1-2 polarity
//   the rest: raw sample data
#include <sndfile.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tape_file.h"
#include "tape_fuzz_file.h"

namespace {

constexpr std::array<int, 6> k_formats = {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                                          SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE};
constexpr std::array<int, 4> k_rates = {44100, 48000, 22050, 8000};
constexpr std::size_t k_control_bytes = 4;

bool WriteWav(const std::filesystem::path& path, std::span<const uint8_t> data) {
  SF_INFO info{};
  info.samplerate = k_rates[data[2] % k_rates.size()];
  info.channels = 1 + (data[1] & 1);
  info.format = SF_FORMAT_WAV | k_formats[data[0] % k_formats.size()];
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const std::span<const uint8_t> samples = data.subspan(k_control_bytes);
  sf_write_raw(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace nastro;
  if (size < k_control_bytes) return 0;
  const std::filesystem::path& path = fuzz::ScratchPath(".wav");
  if (!WriteWav(path, std::span(data, size))) return 0;
  AudioOptions options;
  options.channel = data[3] & 1;
  switch ((data[3] >> 1) & 3) {
    case 1:
      options.invert = false;
      break;
    case 2:
      options.invert = true;
      break;
    default:
      break;
  }
  try {
    const TapeFile tape = TapeFile::Open(path, options);
    // Two falling crossings are at least a sample apart.
    fuzz::DrainPulses(*tape.OpenPulses(), size);
  } catch (const TapeError&) {
    // A channel the file does not have, or audio libsndfile rejects: refused by name.
  }
  return 0;
}
