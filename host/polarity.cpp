#include "polarity.h"

#include <array>
#include <cmath>
#include <limits>

namespace nastro {

namespace {
constexpr int32_t k_bin_width = 4;  // fine units per bin: a quarter host unit
// Pulses from 256 host units up are pauses, whose lengths say nothing about the edge.
constexpr std::size_t k_bins = 256 * 16 / k_bin_width;
constexpr std::size_t k_min_pulses = 64;
// Entropies closer than this are a tie.
constexpr double k_clear_margin = 0.05;
}  // namespace

double PulseSpread(std::span<const int32_t> pulses) {
  std::array<uint32_t, k_bins> bins{};
  std::size_t counted = 0;
  for (int32_t pulse : pulses) {
    const auto bin = static_cast<std::size_t>(pulse / k_bin_width);
    if (pulse <= 0 || bin >= k_bins) continue;
    ++bins[bin];
    ++counted;
  }
  if (counted < k_min_pulses) return std::numeric_limits<double>::infinity();
  double entropy = 0;
  for (uint32_t count : bins) {
    if (count == 0) continue;
    const double share = static_cast<double>(count) / static_cast<double>(counted);
    entropy -= share * std::log2(share);
  }
  return entropy;
}

bool PreferRisingEdges(std::span<const int32_t> falling, std::span<const int32_t> rising) {
  return PulseSpread(rising) + k_clear_margin < PulseSpread(falling);
}

}  // namespace nastro
