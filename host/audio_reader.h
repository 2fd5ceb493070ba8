// Audio recordings of tapes, through libsndfile: a chosen channel turned into pulses.
#pragma once

#include <filesystem>
#include <memory>

#include "pulse_source.h"
#include "tape_file.h"

namespace nastro {

// Opens the recording to describe it and, unless options force one, picks the polarity
// whose pilot is the tighter. Throws TapeError when libsndfile cannot read the file or
// the channel does not exist.
TapeInfo ReadAudioInfo(const std::filesystem::path& path, const AudioOptions& options);

std::unique_ptr<PulseSource> OpenAudioPulses(const std::filesystem::path& path, int channel,
                                             bool invert);

}  // namespace nastro
