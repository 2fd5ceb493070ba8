// Writes the seed corpora of the tape reader fuzzers: TAP files of each version and WAV
// fuzz inputs (audio_reader_fuzzer.cpp's layout), all holding the start of a Com 64 tape.
//
// Usage: make_tape_seeds TAP_DIRECTORY AUDIO_DIRECTORY
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"
#include "pulse_units.h"
#include "tape_encoder.h"

namespace {

constexpr std::size_t k_seed_pulses = 1200;

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path.string() + ": cannot write seed");
}

void PushLe(std::vector<uint8_t>& bytes, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A TAP file: signature, version, platform, video standard, reserved byte, data length.
std::vector<uint8_t> Tap(int version, int video, const std::vector<uint32_t>& cycles) {
  std::vector<uint8_t> data;
  for (uint32_t length : cycles) {
    const uint32_t value = length / 8;
    if (version == 2) {
      // Half-waves: each pulse is stored as two halves.
      for (const uint32_t half : {value / 2, value - value / 2}) {
        data.push_back(static_cast<uint8_t>(std::min<uint32_t>(half, 255)));
      }
    } else if (value != 0 && value < 256) {
      data.push_back(static_cast<uint8_t>(value));
    } else if (version == 0) {
      data.push_back(0);
    } else {
      data.push_back(0);
      PushLe(data, length, 3);
    }
  }
  const std::string signature = "C64-TAPE-RAW";
  std::vector<uint8_t> file(signature.begin(), signature.end());
  file.push_back(static_cast<uint8_t>(version));
  file.push_back(0);
  file.push_back(static_cast<uint8_t>(video));
  file.push_back(0);
  PushLe(file, static_cast<uint32_t>(data.size()), 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// 8-bit unsigned mono samples at 22,050 Hz: each pulse a full cycle, low half first.
std::vector<uint8_t> AudioInput(const std::vector<uint32_t>& cycles, uint8_t options) {
  std::vector<uint8_t> input = {0 /* PCM_U8 */, 0 /* mono */, 2 /* 22050 Hz */, options};
  double carry = 0;
  for (uint32_t length : cycles) {
    carry += static_cast<double>(length) * 22050.0 / nastro::k_clock_pal;
    const auto samples = static_cast<int>(std::floor(carry));
    carry -= samples;
    for (int i = 0; i < samples; ++i) input.push_back(i < samples / 2 ? 0x30 : 0xD0);
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TAP_DIRECTORY AUDIO_DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    nastro::encode::Program program;
    program.data = {0xA9, 0x00, 0x60};
    std::vector<uint32_t> cycles = nastro::encode::EncodeTape("com64", {&program, 1});
    cycles.resize(std::min(cycles.size(), k_seed_pulses));
    cycles.push_back(300000);  // a pause: the long forms of each version

    const std::filesystem::path tap_directory = argv[1];
    const std::filesystem::path audio_directory = argv[2];
    std::filesystem::create_directories(tap_directory);
    std::filesystem::create_directories(audio_directory);
    for (int version = 0; version <= 2; ++version) {
      Write(tap_directory / ("seed-" + std::to_string(version)), Tap(version, version, cycles));
    }
    Write(audio_directory / "seed-0", AudioInput(cycles, 0));
    Write(audio_directory / "seed-1", AudioInput(cycles, 4 /* inverted */));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
