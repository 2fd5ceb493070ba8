// Picks the playback speed at which a tape suits a format: its short pulses below the
// format's threshold and its long ones above.
#pragma once

#include <optional>
#include <span>

#include "format_registry.h"
#include "pulse_histogram.h"

namespace nastro {

// The factor every pulse should be multiplied by so that the midpoint between the tape's
// two main clusters lands on the threshold. Above 1 the tape plays too fast (pulses too
// short). nullopt when the histogram has no two clusters, e.g. a tape of noise.
std::optional<double> SuggestSpeed(const PulseHistogram& histogram, double threshold);

// True when the tape's short cluster lies below the threshold and its long one above.
bool ClustersStraddle(const PulseHistogram& histogram, double threshold);

// The pulse lengths a format's bits are written with, in host units at the speed the tape
// was recorded at.
struct PulseCoding {
  double short_units = 0;
  double long_units = 0;
  // A third length that marks every byte (the standard format's long pulse): a stretch in
  // this coding always holds some. 0 for none.
  double marker_units = 0;
};

PulseCoding CodingOf(const FormatInfo& format);

struct CodingFit {
  double factor = 1.0;  // what brings the pulses to the coding's lengths
  // How far the pulses' ratio lies from the coding's, as a share of what rounding and wear
  // allow: from 0 (exact) to 1.
  double misfit = 0;
};

// How a stretch's pulses (its histogram and the clusters it finds) fit the coding, when they are
// written in it: the two main clusters stand in the ratio of its short and long pulses, as far as
// rounding to whole units lets them tell, and every other cluster is its marker (which a
// coding with a marker must show). nullopt otherwise.
//
// The ratio is what tells codings apart: a factor alone would fit any two clusters to any
// coding, and reading one format's pulses at the factor that makes them look like another's
// (Com 64 slowed down to Poke's lengths: both sync on the same pilot and countdown) invents
// files.
std::optional<CodingFit> FitCoding(const PulseHistogram& histogram,
                                   std::span<const PulseCluster> clusters,
                                   const PulseCoding& coding);

}  // namespace nastro
