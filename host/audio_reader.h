// Audio recordings of tapes, through libsndfile: a chosen channel turned into pulses.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "frame_stream.h"
#include "pulse_source.h"
#include "tape_file.h"

namespace nastro {

// Opens the recording to describe it and, unless options force one, picks the polarity
// whose pilot is the tighter. Throws TapeError when libsndfile cannot read the file or
// the channel does not exist.
TapeInfo ReadAudioInfo(const std::filesystem::path& path, const AudioOptions& options);

// With `rest`, the recording goes on past the file's end with the frames of `rest` (a
// stream whose start the file holds), as one recording; Read then hands over what has
// come rather than waiting for a full span.
std::unique_ptr<PulseSource> OpenAudioPulses(const std::filesystem::path& path, int channel,
                                             bool invert,
                                             std::unique_ptr<FrameStream> rest = nullptr);

// libsndfile's names for a container ("WAV", "FLAC") and a sample format ("16-bit PCM").
std::string SoundContainerName(int sf_format);
std::string SampleFormatName(int sf_format);

}  // namespace nastro
