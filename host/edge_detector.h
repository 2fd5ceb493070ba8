// Turns audio samples into pulses: falling zero crossings, found with hysteresis after the
// DC offset is removed, interpolated between samples and timed crossing to crossing.
//
// It works block by block with constant state, so a recording of any length streams
// through it. The offset and the hysteresis level are updated once per sub-block of
// k_sub_block samples from that sub-block's mean and peak, which keeps the per-sample loop
// to a subtraction, two compares and, at a crossing, one division. The offset is the
// middle of each sub-block's swing, followed slowly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nastro {

class EdgeDetector {
 public:
  static constexpr std::size_t k_sub_block = 1024;

  // units_per_second sets the unit of the pulses emitted: host units by default, a finer
  // one for analysis. invert times rising crossings instead of falling ones.
  EdgeDetector(double sample_rate, bool invert, double units_per_second);

  // Appends to pulses one length per crossing after the first, and, when pulse_ends is
  // given, the exact time of each pulse's closing crossing, in samples from the start.
  void Process(std::span<const float> samples, std::vector<int32_t>& pulses,
               std::vector<double>* pulse_ends = nullptr);

  // Appends the time of every crossing, in samples from the first sample processed, for
  // analyses that weigh one edge against the other.
  void ProcessEdges(std::span<const float> samples, std::vector<double>& edges);

 private:
  template <typename OnEdge>
  void Run(std::span<const float> samples, OnEdge on_edge);
  void Adapt(std::span<const float> block);
  // Calls on_edge(time in samples) at each confirmed crossing.
  template <typename OnEdge>
  void Scan(std::span<const float> block, OnEdge on_edge);

  double m_units_per_sample;
  float m_sign;
  float m_offset_weight;  // how far each sub-block moves the offset towards its middle
  float m_peak_decay;     // per sub-block
  bool m_started = false;
  float m_offset = 0;
  float m_peak = 0;
  float m_level = 0;      // the hysteresis level, either side of zero
  bool m_armed = false;   // above +level since the last confirmed falling crossing
  float m_previous = 0;   // the previous sample, offset removed and polarity applied
  double m_crossing = 0;  // the latest zero crossing while armed, in samples
  double m_last_edge = 0;
  bool m_have_edge = false;
  int64_t m_position = 0;  // the index of the next sample
};

}  // namespace nastro
