#include "speed_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pulse_units.h"

namespace nastro {
namespace {

// How far a cluster spread over several lengths may lie from its pulses' length in the
// recording, relative to it: a worn tape's filters and jitter move a class a little.
constexpr double k_spread_tolerance = 0.015;
// How far a marker cluster may lie from where the fitted factor puts the marker length.
constexpr double k_marker_tolerance = 0.1;

double CyclesToUnits(uint32_t cycles) {
  return static_cast<double>(cycles) * k_host_units_per_second / k_clock_pal;
}

// A cluster with at least this share of its pulses at one length is pulses of one length
// rounded to whole units (a few strays aside).
constexpr double k_rounded_share = 0.8;

// How far a cluster's centre may be off its pulses' length in the recording, relative to
// it. Pulses of one length rounded to whole units all land in one bin, which says no more
// than that they lie within half a unit of it, and no less: a clean tape's ratio is known
// to that bound exactly. Spread over several bins, the rounding averages out and wear is
// what moves the centre.
double RelativeUncertainty(const PulseHistogram& histogram, const PulseCluster& cluster) {
  const auto at_peak = static_cast<double>(histogram.count(cluster.peak));
  if (at_peak >= k_rounded_share * static_cast<double>(cluster.count)) return 0.5 / cluster.centre;
  return k_spread_tolerance + 0.25 / cluster.centre;
}

}  // namespace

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

PulseCoding CodingOf(const FormatInfo& format) {
  const uint32_t shorter = std::min(format.bits.zero_cycles, format.bits.one_cycles);
  const uint32_t longer = std::max(format.bits.zero_cycles, format.bits.one_cycles);
  return {CyclesToUnits(shorter), CyclesToUnits(longer), CyclesToUnits(format.long_cycles)};
}

std::optional<CodingFit> FitCoding(const PulseHistogram& histogram,
                                   std::span<const PulseCluster> clusters,
                                   const PulseCoding& coding) {
  if (clusters.size() < 2 || coding.short_units <= 0 || coding.long_units <= 0) {
    return std::nullopt;
  }
  std::vector<PulseCluster> by_count(clusters.begin(), clusters.end());
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const PulseCluster& a, const PulseCluster& b) { return a.count > b.count; });
  PulseCluster shorter = by_count[0];
  PulseCluster longer = by_count[1];
  if (shorter.centre > longer.centre) std::swap(shorter, longer);
  if (shorter.centre <= 0) return std::nullopt;

  const double mismatch = std::abs(
      std::log((longer.centre / shorter.centre) / (coding.long_units / coding.short_units)));
  const double allowed =
      RelativeUncertainty(histogram, shorter) + RelativeUncertainty(histogram, longer);
  if (mismatch > allowed) return std::nullopt;
  const double factor = (coding.short_units + coding.long_units) / (shorter.centre + longer.centre);

  bool marker_seen = false;
  for (std::size_t i = 2; i < by_count.size(); ++i) {
    const bool is_marker = coding.marker_units > 0 &&
                           std::abs(std::log(by_count[i].centre * factor / coding.marker_units)) <=
                               k_marker_tolerance + RelativeUncertainty(histogram, by_count[i]);
    if (!is_marker) return std::nullopt;  // pulses of another kind: not this coding alone
    marker_seen = true;
  }
  if (coding.marker_units > 0 && !marker_seen) return std::nullopt;
  return CodingFit{factor, mismatch / allowed};
}

}  // namespace nastro
