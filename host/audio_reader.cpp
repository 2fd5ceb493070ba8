#include "audio_reader.h"

#include "file_reader.h"

namespace nastro {

TapeInfo ReadAudioInfo(const std::filesystem::path& path, const AudioOptions&) {
  throw TapeError(FileMessage(path, "not a TAP file or audio that libsndfile can read"));
}

std::unique_ptr<PulseSource> OpenAudioPulses(const std::filesystem::path& path, int, bool) {
  throw TapeError(FileMessage(path, "not a TAP file or audio that libsndfile can read"));
}

}  // namespace nastro
