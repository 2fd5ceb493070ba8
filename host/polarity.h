// Which edge of a recording to time. A C64 tape cycle is split evenly between its low and
// its high half, and a recording that bends the split (a clipped, off-centre signal) bends
// it alike in every cycle. Timed on the right edge, each measured cycle is one real cycle,
// so its first half takes the same share of it throughout. Timed on the wrong edge, it
// joins the second half of one cycle to the first half of the next, so wherever
// neighbouring pulses differ, as data bits do, that share swings; the data also grows a
// third cluster between its short and long pulses. The right polarity is the one whose
// half-wave share is the steadier; only when that says nothing (a start that is all
// pilot) does the tighter histogram decide. Only cycles whose two half-waves both reach a
// given height are weighed, so that the hiss of a lead-in does not drown the tape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "edge_detector.h"

namespace nastro {

// What one polarity's cycles look like, cycle by cycle.
class CycleStats {
 public:
  // Cycles from 256 host units up are pauses, whose halves and lengths say nothing about
  // the edge.
  static constexpr double k_pause_units = 256;

  // One cycle: its two halves, in host units.
  void Add(double first_half, double second_half);

  [[nodiscard]] std::size_t cycles() const { return m_cycles; }
  // The standard deviation of first / (first + second) over the cycles. Its mean would
  // not do: a bent split moves it on the right edge too.
  [[nodiscard]] double ShareSpread() const;
  // The entropy, in bits, of the histogram of cycle lengths in bins of a quarter host unit.
  [[nodiscard]] double Spread() const;

 private:
  static constexpr std::size_t k_bins_per_unit = 4;
  static constexpr auto k_bins = static_cast<std::size_t>(k_pause_units) * k_bins_per_unit;

  std::array<uint32_t, k_bins> m_bins{};
  std::size_t m_cycles = 0;
  double m_share_sum = 0;
  double m_share_squares = 0;
};

// Weighs the two polarities over the start of a recording, fed the edges an edge detector
// finds, both ways, block by block.
class PolarityJudge {
 public:
  // Fewer cycles than this either way say nothing.
  static constexpr std::size_t k_min_cycles = 256;
  // After this many cycles both ways the choice is as good as it gets; after the first
  // number, a choice whose half-wave shares differ several times the margin is already
  // made.
  static constexpr std::size_t k_enough_cycles = 60000;
  static constexpr std::size_t k_clear_cycles = 12000;

  // Cycles with a half-wave lower than min_peak are passed over.
  explicit PolarityJudge(double sample_rate, float min_peak = 0);

  // The crossings found in one stretch of the recording, in order. Whatever the detector
  // found last block came before.
  void Add(std::span<const Edge> edges);

  [[nodiscard]] bool Settled() const;
  // Whether timing the rising edges is clearly the better; when neither is, the falling edge.
  [[nodiscard]] bool PreferRisingEdges() const;

  [[nodiscard]] const CycleStats& falling() const { return m_stats[0]; }
  [[nodiscard]] const CycleStats& rising() const { return m_stats[1]; }

 private:
  void AddEdge(const Edge& edge);

  double m_units_per_sample;
  float m_min_peak;
  std::array<CycleStats, 2> m_stats;  // by the edge a cycle starts with: falling, rising
  // The last two edges, the older first; m_edges of them are known.
  std::array<double, 2> m_times{};
  std::array<bool, 2> m_rising{};
  std::array<float, 2> m_peaks{};
  std::size_t m_edges = 0;
};

}  // namespace nastro
