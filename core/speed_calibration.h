// The speed each plug-in should hear a tape at, stretch by stretch.
//
// A tape may change speed along its length: programs dubbed from two decks, or a loader
// at the standard speed followed by a turbo recorded faster. One factor for the whole tape
// then suits at most one of them, so every leader begins a stretch that is measured on its
// own pulses. A stretch whose pulses show no two clear clusters (too short, noise) takes
// the factor the whole tape suggests.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "pulse_histogram.h"
#include "scaled_pulse_source.h"

namespace nastro::core {

class PulseStore;

struct StretchHistogram {
  uint64_t first_pulse = 0;
  PulseHistogram histogram;
};

// The histograms of the stretches that the tape's leaders begin; the pulses before the
// first leader join the first stretch. Reads the finished store once; a tape of one
// stretch costs no reading. Returns what was measured so far when `cancel` is set.
std::vector<StretchHistogram> MeasureStretches(PulseStore& store,
                                               const std::atomic<bool>* cancel = nullptr);

// The speed map that suits a format whose pulses divide at `threshold` (host units), with
// neighbouring stretches of one factor joined; empty when every stretch suits it as
// recorded (within `same_speed` of 1), so no second pass is needed.
SpeedMap CalibrateSpeed(std::span<const StretchHistogram> stretches, const PulseHistogram& whole,
                        double threshold, double same_speed);

}  // namespace nastro::core
