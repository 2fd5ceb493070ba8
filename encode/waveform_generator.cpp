#include "waveform_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pulse_units.h"

namespace nastro::encode {

WaveformGenerator::WaveformGenerator(std::span<const uint32_t> cycles, double sample_rate,
                                     Waveform waveform)
    : m_cycles(cycles),
      m_samples_per_cycle(sample_rate / k_clock_pal),
      m_lead(k_lead_seconds * sample_rate),
      m_edge_samples(k_edge_seconds * sample_rate),
      m_waveform(waveform),
      m_last_edge(2 * static_cast<int64_t>(cycles.size()) + 1),
      m_segment_end(m_lead) {}

void WaveformGenerator::Advance() {
  ++m_segment;
  m_segment_start = m_segment_end;
  const int64_t edge = m_segment + 1;
  if (edge == m_last_edge) {
    m_segment_end = m_segment_start + m_lead;
    return;
  }
  const auto pulse = static_cast<std::size_t>(edge / 2);
  if (edge % 2 == 0) {
    m_pulse_start += m_cycles[pulse - 1];
    m_segment_end = m_lead + static_cast<double>(m_pulse_start) * m_samples_per_cycle;
  } else {
    const uint64_t twice_middle = 2 * m_pulse_start + m_cycles[pulse];
    m_segment_end = m_lead + static_cast<double>(twice_middle) * m_samples_per_cycle / 2;
  }
}

double WaveformGenerator::Sample(double time) const {
  // Segment -1 is the high lead-in; from then on even segments are low halves.
  const bool high = m_segment % 2 != 0;
  const double amplitude = high ? k_amplitude : -k_amplitude;
  if (m_waveform == Waveform::Rounded) {
    // Half-waves up to twice the edge time are half a sine; longer ones rise and fall
    // along quarter sines and hold their level in between, as a pause does on tape.
    const double length = m_segment_end - m_segment_start;
    const double into = time - m_segment_start;
    const double edge = std::min(m_edge_samples, length / 2);
    const double nearest = std::min(into, length - into);
    if (nearest >= edge) return amplitude;
    return amplitude * std::sin(std::numbers::pi / 2 * nearest / edge);
  }
  // The sample either side of an edge is set so that a straight line between the samples
  // crosses zero exactly at the edge.
  const double to_next = m_segment_end - time;
  if (to_next <= 0.5 && m_segment + 1 < m_last_edge) {
    return amplitude * to_next / (1 - to_next);
  }
  const double from_previous = time - m_segment_start;
  if (from_previous < 0.5 && m_segment >= 0) {
    return -amplitude * (1 - 1 / (1 - from_previous));
  }
  return amplitude;
}

std::size_t WaveformGenerator::Fill(std::span<int16_t> out) {
  std::size_t count = 0;
  for (; count < out.size(); ++count, ++m_sample) {
    const auto time = static_cast<double>(m_sample);
    while (time >= m_segment_end && m_segment + 1 < m_last_edge) Advance();
    if (time >= m_segment_end) break;
    const double value = std::clamp(std::round(Sample(time)), -32767.0, 32767.0);
    out[count] = static_cast<int16_t>(value);
  }
  return count;
}

}  // namespace nastro::encode
