// How often each pulse length occurs on a tape, and the clusters those lengths form. A
// tape's bits are pulses of two (or, in the standard format, three) lengths, so its
// histogram has that many tight peaks; the host reads the tape's speed off them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pulse_source.h"

namespace nastro {

// A peak of the histogram: the pulses between two valleys.
struct PulseCluster {
  double centre = 0;  // count-weighted mean length, host units
  int32_t low = 0;    // first and last length of the cluster's span, inclusive
  int32_t high = 0;
  int32_t peak = 0;    // the most frequent length
  uint64_t count = 0;  // pulses in the span
};

class PulseHistogram {
 public:
  // One bin per host unit below this length; longer pulses (gaps, pauses) share an
  // overflow bin, since no format's bits are that long.
  static constexpr int32_t k_bins = 128;

  // A histogram of `bins` lengths in any unit (TAP bytes, say); the default suits host units.
  explicit PulseHistogram(int32_t bins = k_bins);

  void Add(int32_t pulse);
  void Add(std::span<const int32_t> pulses);

  // Pulses of exactly this length, 0 <= length < bins().
  [[nodiscard]] uint64_t count(int32_t length) const;
  [[nodiscard]] int32_t bins() const { return static_cast<int32_t>(m_bins.size()); }
  [[nodiscard]] uint64_t overflow() const { return m_overflow; }
  // Every pulse added, overflow included.
  [[nodiscard]] uint64_t total() const { return m_total; }
  // The summed length of every pulse added, in host units.
  [[nodiscard]] double total_units() const { return m_total_units; }

  // The histogram's clusters, shortest first. Peaks joined by a shallow valley are one
  // cluster; clusters too small or too shallow to stand out from noise are left out.
  [[nodiscard]] std::vector<PulseCluster> FindClusters() const;

  // The two largest clusters, shorter first: a tape's short and long pulses (for the
  // standard format, S and M). nullopt when there are fewer than two.
  [[nodiscard]] std::optional<std::array<PulseCluster, 2>> MainClusters() const;

 private:
  std::vector<uint64_t> m_bins;
  uint64_t m_overflow = 0;
  uint64_t m_total = 0;
  double m_total_units = 0;
};

struct HistogramLimits {
  std::optional<uint64_t> max_pulses = std::nullopt;  // stop after this many pulses
  std::optional<double> max_seconds = std::nullopt;   // stop once this much tape has been read
};

// Streams the source into a histogram, stopping at the end of the tape or at a limit.
PulseHistogram BuildHistogram(PulseSource& source, const HistogramLimits& limits = {});

}  // namespace nastro
