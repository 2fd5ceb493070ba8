#include "polarity.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pulse_units.h"

namespace nastro {

namespace {
// Share spreads closer than this are a tie. On a pilot both polarities see the same
// cycles; data spreads the wrong one's by 0.04 or more, the right one's by hiss alone.
constexpr double k_share_margin = 0.003;
// Share spreads this many margins apart settle the choice early.
constexpr double k_clear_margins = 5;
// Entropies closer than this are a tie.
constexpr double k_spread_margin = 0.05;
}  // namespace

void CycleStats::Add(double first_half, double second_half) {
  const double length = first_half + second_half;
  if (!(length > 0) || length >= k_pause_units) return;
  ++m_bins[static_cast<std::size_t>(length * k_bins_per_unit)];
  ++m_cycles;
  const double share = first_half / length;
  m_share_sum += share;
  m_share_squares += share * share;
}

double CycleStats::ShareSpread() const {
  if (m_cycles == 0) return std::numeric_limits<double>::infinity();
  const auto count = static_cast<double>(m_cycles);
  const double mean = m_share_sum / count;
  return std::sqrt(std::max(0.0, m_share_squares / count - mean * mean));
}

double CycleStats::Spread() const {
  if (m_cycles == 0) return std::numeric_limits<double>::infinity();
  double entropy = 0;
  for (uint32_t count : m_bins) {
    if (count == 0) continue;
    const double share = static_cast<double>(count) / static_cast<double>(m_cycles);
    entropy -= share * std::log2(share);
  }
  return entropy;
}

PolarityJudge::PolarityJudge(double sample_rate, float min_peak)
    : m_units_per_sample(k_host_units_per_second / sample_rate), m_min_peak(min_peak) {}

void PolarityJudge::Add(std::span<const Edge> edges) {
  for (const Edge& edge : edges) AddEdge(edge);
}

void PolarityJudge::AddEdge(const Edge& edge) {
  // The detector's hysteresis makes the edges alternate; should two of a kind ever meet,
  // the cycle between them is not one, so start afresh.
  if (m_edges > 0 && m_rising[1] == edge.rising) m_edges = 0;
  if (m_edges == 2 && std::min(m_peaks[0], m_peaks[1]) >= m_min_peak) {
    const double first = (m_times[1] - m_times[0]) * m_units_per_sample;
    const double second = (edge.time - m_times[1]) * m_units_per_sample;
    m_stats[m_rising[0] ? 1 : 0].Add(first, second);
  }
  m_times[0] = m_times[1];
  m_rising[0] = m_rising[1];
  m_peaks[0] = m_peaks[1];
  m_times[1] = edge.time;
  m_rising[1] = edge.rising;
  m_peaks[1] = edge.peak;
  if (m_edges < 2) ++m_edges;
}

bool PolarityJudge::Settled() const {
  const std::size_t fewer = std::min(falling().cycles(), rising().cycles());
  if (fewer >= k_enough_cycles) return true;
  return fewer >= k_clear_cycles && std::abs(falling().ShareSpread() - rising().ShareSpread()) >
                                        k_clear_margins * k_share_margin;
}

bool PolarityJudge::PreferRisingEdges() const {
  if (falling().cycles() < k_min_cycles || rising().cycles() < k_min_cycles) return false;
  const double rising_steadier_by = falling().ShareSpread() - rising().ShareSpread();
  if (std::abs(rising_steadier_by) > k_share_margin) return rising_steadier_by > 0;
  return rising().Spread() + k_spread_margin < falling().Spread();
}

}  // namespace nastro
