// Picks the playback speed at which a tape suits a format: its short pulses below the
// format's threshold and its long ones above.
#pragma once

#include <optional>

#include "pulse_histogram.h"

namespace nastro {

// The factor every pulse should be multiplied by so that the midpoint between the tape's
// two main clusters lands on the threshold. Above 1 the tape plays too fast (pulses too
// short). nullopt when the histogram has no two clusters, e.g. a tape of noise.
std::optional<double> SuggestSpeed(const PulseHistogram& histogram, double threshold);

// True when the tape's short cluster lies below the threshold and its long one above.
bool ClustersStraddle(const PulseHistogram& histogram, double threshold);

}  // namespace nastro
