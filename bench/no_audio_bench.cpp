// Built while the audio reader is not: there is no audio path to measure yet.
#include "floor_pairs.h"

namespace nastro::bench {

void RegisterAudioBenchmarks() {}

}  // namespace nastro::bench
