// Writes a tape, given as pulse lengths in PAL CPU cycles, to a TAP or audio file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include "atomic_file.h"

namespace nastro::encode {

// Both writers write through the one atomic writer and throw its OutputError.
using WriteError = OutputError;

// TAP version 1, PAL. Pulses too long for one byte use the 0 byte and 24-bit form;
// longer ones are split.
// The same, as the bytes of the file.
std::vector<uint8_t> TapBytes(std::span<const uint32_t> cycles);
void WriteTap(const std::filesystem::path& path, std::span<const uint32_t> cycles,
              Overwrite overwrite = Overwrite::Replace);

enum class AudioContainer : uint8_t { Wav, Flac };
enum class Waveform : uint8_t { Square, Rounded };

struct AudioWriteOptions {
  AudioContainer container = AudioContainer::Wav;
  int sample_rate = 44100;
  Waveform waveform = Waveform::Square;
};

// 16-bit mono audio through libsndfile. Each pulse is one full cycle that starts with a
// falling edge, so a host measuring falling edge to falling edge gets the pulse back.
void WriteAudio(const std::filesystem::path& path, std::span<const uint32_t> cycles,
                const AudioWriteOptions& options = {}, Overwrite overwrite = Overwrite::Replace);

}  // namespace nastro::encode
