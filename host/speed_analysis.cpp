#include "speed_analysis.h"

namespace nastro {

std::optional<double> SuggestSpeed(const PulseHistogram& histogram, double threshold) {
  const auto clusters = histogram.MainClusters();
  if (!clusters) return std::nullopt;
  const double midpoint = ((*clusters)[0].centre + (*clusters)[1].centre) / 2;
  if (midpoint <= 0 || threshold <= 0) return std::nullopt;
  return threshold / midpoint;
}

bool ClustersStraddle(const PulseHistogram& histogram, double threshold) {
  const auto clusters = histogram.MainClusters();
  return clusters && (*clusters)[0].centre < threshold && threshold < (*clusters)[1].centre;
}

}  // namespace nastro
