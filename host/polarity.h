// Which edge of a recording to time. Timed on the wrong edge, each pulse becomes the mean
// of two half-waves: a pilot's jitter grows and the data grows a third cluster between
// the short and the long pulses. The right polarity is the one with the tighter histogram.
#pragma once

#include <cstdint>
#include <span>

namespace nastro {

// The unit the polarity analysis times pulses in: a sixteenth of a host unit.
inline constexpr double k_polarity_units_per_second = 44100.0 * 16;

// How spread out pulse lengths (in k_polarity_units_per_second) are: the entropy, in bits,
// of their histogram in bins of a quarter host unit, pauses left out. Infinite when there
// are too few pulses to judge.
double PulseSpread(std::span<const int32_t> pulses);

// Whether the rising-edge timing is clearly the tighter; ties keep the falling edge.
bool PreferRisingEdges(std::span<const int32_t> falling, std::span<const int32_t> rising);

}  // namespace nastro
