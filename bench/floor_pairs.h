// Each measured figure has a floor beside it: the same work reduced to what no decoder
// can avoid. Benchmarks register their pairs here and the summary prints them side by side.
#pragma once

#include <string>
#include <vector>

namespace nastro::bench {

struct FloorPair {
  std::string label;        // what is compared, e.g. "tl_birch pulses/s"
  std::string measured;     // benchmark name of the real path
  std::string floor;        // benchmark name of the floor
  double target_ratio = 0;  // floor/measured should stay at or below this (0: none)
  double target_rate = 0;   // measured items per second should reach this (0: none)
};

std::vector<FloorPair>& FloorPairs();

// Registers the plug-in decoding benchmarks: one per built plug-in with an encoder.
void RegisterPluginBenchmarks();
// Registers the audio extraction benchmarks (when the audio reader is built).
void RegisterAudioBenchmarks();
// Registers the extraction core's own figures: TAP reading, the pulse store and its cursor.
void RegisterPulseStoreBenchmarks();

}  // namespace nastro::bench
