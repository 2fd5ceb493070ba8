// Samples per second turning a recording into pulses (the audio tape reader and its edge
// detector), beside plain reads of the same file: sf_readf_float, the floor the reader had
// when it converted every sample to float, and sf_readf_short, which is what it reads a
// 16-bit recording with now.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "floor_pairs.h"
#include "program.h"
#include "pulse_units.h"
#include "tape_encoder.h"
#include "tape_file.h"

namespace nastro::bench {
namespace {

constexpr int k_sample_rate = 44100;
constexpr double k_recording_seconds = 300;
// Pulse extraction should keep up with this many samples per second on one core, and
// stay within this factor of a plain read.
constexpr double k_target_rate = 500e6;
constexpr double k_target_ratio = 2.0;
constexpr sf_count_t k_chunk_frames = 16384;

// A recording of a few minutes: Com 64 files, over and over, as a 16-bit square wave with
// a little DC offset, each pulse a full cycle that starts with a falling edge.
std::filesystem::path WriteRecording() {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("nastro-bench-" + std::to_string(getpid()) + ".wav");
  encode::Program program;
  program.data.resize(20000);
  for (std::size_t i = 0; i < program.data.size(); ++i) {
    program.data[i] = static_cast<uint8_t>(i * 37 + i / 5);
  }
  const std::vector<uint32_t> cycles = encode::EncodeTape("com64", {&program, 1});

  SF_INFO info{};
  info.samplerate = k_sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw std::runtime_error(path.string() + ": cannot write: " + sf_strerror(nullptr));
  const auto total = static_cast<sf_count_t>(k_recording_seconds * k_sample_rate);
  std::vector<int16_t> samples;
  sf_count_t written = 0;
  double carry = 0;
  while (written < total) {
    for (uint32_t length : cycles) {
      carry += static_cast<double>(length) * k_sample_rate / k_clock_pal;
      const auto count = static_cast<int>(std::floor(carry));
      carry -= count;
      for (int i = 0; i < count; ++i) samples.push_back(i < count / 2 ? -9000 : 11000);
      if (samples.size() >= static_cast<std::size_t>(k_chunk_frames)) {
        written += sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        samples.clear();
        if (written >= total) break;
      }
    }
  }
  sf_close(file);
  return path;
}

struct Recording {
  std::filesystem::path path;
  sf_count_t frames = 0;
  ~Recording() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

void ExtractPulses(benchmark::State& state, const Recording& recording) {
  std::vector<int32_t> chunk(16384);
  for (auto _ : state) {
    const TapeFile tape = TapeFile::Open(recording.path);
    const std::unique_ptr<PulseSource> pulses = tape.OpenPulses();
    std::size_t count = 0;
    while (const std::size_t read = pulses->Read(chunk)) count += read;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * recording.frames);
}

template <typename Sample>
void PlainRead(benchmark::State& state, const Recording& recording) {
  std::vector<Sample> chunk(static_cast<std::size_t>(k_chunk_frames));
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(recording.path.c_str(), SFM_READ, &info);
    while (true) {
      sf_count_t read = 0;
      if constexpr (std::is_same_v<Sample, int16_t>) {
        read = sf_readf_short(file, chunk.data(), k_chunk_frames);
      } else {
        read = sf_readf_float(file, chunk.data(), k_chunk_frames);
      }
      if (read <= 0) break;
      benchmark::DoNotOptimize(chunk.data());
    }
    sf_close(file);
  }
  state.SetItemsProcessed(state.iterations() * recording.frames);
}

}  // namespace

void RegisterAudioBenchmarks() {
  static Recording recording;
  recording.path = WriteRecording();
  SF_INFO info{};
  SNDFILE* file = sf_open(recording.path.c_str(), SFM_READ, &info);
  recording.frames = info.frames;
  sf_close(file);
  benchmark::RegisterBenchmark("audio/extract_pulses", [](benchmark::State& state) {
    ExtractPulses(state, recording);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("audio/sf_readf_float", [](benchmark::State& state) {
    PlainRead<float>(state, recording);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("audio/sf_readf_short", [](benchmark::State& state) {
    PlainRead<int16_t>(state, recording);
  })->Unit(benchmark::kMillisecond);
  FloorPairs().push_back({"audio samples/s", "audio/extract_pulses", "audio/sf_readf_float",
                          k_target_ratio, k_target_rate});
  FloorPairs().push_back(
      {"audio vs 16-bit read", "audio/extract_pulses", "audio/sf_readf_short", 0, 0});
}

}  // namespace nastro::bench
