#include "pulse_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "pulse_units.h"

namespace nastro {
namespace {

// Two peaks are one cluster unless the valley between them drops below this share of the
// smaller peak: a real tape's classes are separated by near-empty lengths.
constexpr double k_valley_ratio = 0.5;
// ... and unless the drop is this many standard deviations of the smaller peak's count,
// so that the ripple of a sparse histogram is not read as structure.
constexpr double k_valley_sigmas = 3.0;
// A cluster must hold this share of the pulses below the overflow bin, and at least
// k_min_cluster_count pulses.
constexpr double k_min_cluster_share = 0.005;
constexpr uint64_t k_min_cluster_count = 8;
// A pulse class spreads by some per cent on a worn tape; a cluster much wider than that,
// allowing a unit for rounding, is noise.
constexpr double k_max_relative_spread = 0.25;

struct Peak {
  int32_t at = 0;
  int32_t valley_after = 0;  // the lowest bin between this peak and the next
};

}  // namespace

PulseHistogram::PulseHistogram(int32_t bins)
    : m_bins(static_cast<std::size_t>(std::max(bins, 1))) {}

void PulseHistogram::Add(int32_t pulse) {
  const int32_t length = std::max(pulse, 0);
  if (length < bins()) {
    ++m_bins[static_cast<std::size_t>(length)];
  } else {
    ++m_overflow;
  }
  ++m_total;
  m_total_units += static_cast<double>(length);
}

void PulseHistogram::Add(std::span<const int32_t> pulses) {
  // The same sums as pulse by pulse, kept in locals and in integers (exact either way).
  // Neighbouring pulses are counted in tables of their own, merged at the end: a tape's
  // pulses fall in two or three bins, and an increment that waits on the one before it to
  // the same bin would make the count one long chain.
  constexpr std::size_t k_tables = 4;
  const std::size_t bin_count = m_bins.size();
  std::vector<uint32_t> tally(k_tables * bin_count);
  uint64_t overflow = 0;
  int64_t units = 0;
  std::size_t i = 0;
  const auto count_one = [&](int32_t pulse, std::size_t table) {
    const int32_t length = std::max(pulse, 0);
    if (static_cast<std::size_t>(length) < bin_count) {
      ++tally[table * bin_count + static_cast<std::size_t>(length)];
    } else {
      ++overflow;
    }
    units += length;
  };
  // Tallies of 32 bits: merged before they could wrap.
  constexpr std::size_t k_merge_every = std::size_t{1} << 30;
  while (i < pulses.size()) {
    const std::size_t end = std::min(pulses.size(), i + k_merge_every);
    for (; i + k_tables <= end; i += k_tables) {
      for (std::size_t table = 0; table < k_tables; ++table) count_one(pulses[i + table], table);
    }
    for (; i < end; ++i) count_one(pulses[i], 0);
    for (std::size_t table = 0; table < k_tables; ++table) {
      for (std::size_t bin = 0; bin < bin_count; ++bin) {
        m_bins[bin] += std::exchange(tally[table * bin_count + bin], 0);
      }
    }
  }
  m_overflow += overflow;
  m_total += pulses.size();
  m_total_units += static_cast<double>(units);
}

uint64_t PulseHistogram::count(int32_t length) const {
  if (length < 0 || length >= bins()) return 0;
  return m_bins[static_cast<std::size_t>(length)];
}

std::vector<PulseCluster> PulseHistogram::FindClusters() const {
  const auto bin = [this](int32_t length) { return static_cast<double>(count(length)); };

  // Every local maximum, a plateau counting once, with the lowest bin up to the next one.
  std::vector<Peak> peaks;
  for (int32_t length = 0; length < bins(); ++length) {
    const double here = bin(length);
    if (here > 0 && here >= bin(length - 1) && here > bin(length + 1)) {
      peaks.push_back({length, length});
    }
  }
  for (std::size_t i = 0; i + 1 < peaks.size(); ++i) {
    int32_t valley = peaks[i].at;
    for (int32_t length = peaks[i].at; length <= peaks[i + 1].at; ++length) {
      if (bin(length) < bin(valley)) valley = length;
    }
    peaks[i].valley_after = valley;
  }

  // Join the neighbours with the shallowest valley until every valley is deep.
  for (;;) {
    std::size_t shallowest = peaks.size();
    double shallowest_ratio = 0;
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i) {
      const double smaller = std::min(bin(peaks[i].at), bin(peaks[i + 1].at));
      const double valley = bin(peaks[i].valley_after);
      const bool deep = valley < k_valley_ratio * smaller &&
                        smaller - valley >= k_valley_sigmas * std::sqrt(smaller);
      const double ratio = valley / smaller;
      if (!deep && (shallowest == peaks.size() || ratio > shallowest_ratio)) {
        shallowest = i;
        shallowest_ratio = ratio;
      }
    }
    if (shallowest == peaks.size()) break;
    Peak& left = peaks[shallowest];
    const Peak& right = peaks[shallowest + 1];
    if (bin(right.at) > bin(left.at)) left.at = right.at;
    left.valley_after = right.valley_after;
    peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(shallowest) + 1);
  }

  uint64_t in_range = 0;
  for (const uint64_t n : m_bins) in_range += n;
  const auto min_count = std::max(
      k_min_cluster_count,
      static_cast<uint64_t>(std::ceil(k_min_cluster_share * static_cast<double>(in_range))));

  std::vector<PulseCluster> clusters;
  int32_t low = 0;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const int32_t high = i + 1 < peaks.size() ? peaks[i].valley_after : bins() - 1;
    PulseCluster cluster;
    cluster.peak = peaks[i].at;
    cluster.low = high;
    cluster.high = low;
    double weighted = 0;
    for (int32_t length = low; length <= high; ++length) {
      const uint64_t n = count(length);
      if (n == 0) continue;
      cluster.low = std::min(cluster.low, length);
      cluster.high = std::max(cluster.high, length);
      cluster.count += n;
      weighted += static_cast<double>(n) * length;
    }
    low = high + 1;
    if (cluster.count < min_count) continue;
    cluster.centre = weighted / static_cast<double>(cluster.count);

    double spread = 0;
    for (int32_t length = cluster.low; length <= cluster.high; ++length) {
      const double offset = length - cluster.centre;
      spread += bin(length) * offset * offset;
    }
    const double deviation = std::sqrt(spread / static_cast<double>(cluster.count));
    if (deviation > k_max_relative_spread * cluster.centre + 1.0) continue;
    clusters.push_back(cluster);
  }
  return clusters;
}

std::optional<std::array<PulseCluster, 2>> PulseHistogram::MainClusters() const {
  std::vector<PulseCluster> clusters = FindClusters();
  if (clusters.size() < 2) return std::nullopt;
  std::partial_sort(clusters.begin(), clusters.begin() + 2, clusters.end(),
                    [](const PulseCluster& a, const PulseCluster& b) { return a.count > b.count; });
  if (clusters[0].centre > clusters[1].centre) std::swap(clusters[0], clusters[1]);
  return std::array<PulseCluster, 2>{clusters[0], clusters[1]};
}

PulseHistogram BuildHistogram(PulseSource& source, const HistogramLimits& limits) {
  PulseHistogram histogram;
  const double max_units = limits.max_seconds ? *limits.max_seconds * k_host_units_per_second
                                              : std::numeric_limits<double>::infinity();
  std::vector<int32_t> chunk(4096);
  for (;;) {
    const std::size_t read = source.Read(chunk);
    if (read == 0) break;
    for (std::size_t i = 0; i < read; ++i) {
      if (limits.max_pulses && histogram.total() >= *limits.max_pulses) return histogram;
      if (histogram.total_units() >= max_units) return histogram;
      histogram.Add(chunk[i]);
    }
  }
  return histogram;
}

}  // namespace nastro
