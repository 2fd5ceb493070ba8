// Samples for a tape of pulses: each pulse one full cycle, low half then high half, so
// that every pulse starts with a falling edge. Edge times are computed afresh from the
// running cycle count, so rounding never accumulates over a long tape.
#pragma once

#include <cstdint>
#include <span>

#include "tape_writer.h"

namespace nastro::encode {

class WaveformGenerator {
 public:
  static constexpr double k_amplitude = 20000;
  // A high stretch before the first pulse, so that its falling edge is seen, and a low one
  // after the last, so that the last pulse's closing edge is too.
  static constexpr double k_lead_seconds = 0.01;
  // How long a rounded edge takes to swing from zero to full level: longer than half of
  // any data pulse, so those are pure sine half-waves.
  static constexpr double k_edge_seconds = 0.0005;

  WaveformGenerator(std::span<const uint32_t> cycles, double sample_rate, Waveform waveform);

  // Fills out with the next samples and returns how many; 0 at the end.
  std::size_t Fill(std::span<int16_t> out);

 private:
  // Moves to the next segment. Edge j is at a time in samples: even edges fall at the
  // start of a pulse, odd ones rise in its middle; edge -1 is the start of the recording
  // and edge 2n+1 its end.
  void Advance();
  [[nodiscard]] double Sample(double time) const;

  std::span<const uint32_t> m_cycles;
  double m_samples_per_cycle;
  double m_lead;
  double m_edge_samples;
  Waveform m_waveform;
  int64_t m_last_edge;         // 2n+1: the end
  int64_t m_segment = -1;      // the segment runs from edge m_segment to m_segment + 1
  uint64_t m_pulse_start = 0;  // cycles before the pulse that holds m_segment
  double m_segment_start = 0;
  double m_segment_end = 0;
  int64_t m_sample = 0;
};

}  // namespace nastro::encode
