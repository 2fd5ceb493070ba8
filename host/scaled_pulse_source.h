// A deck's speed knob: every pulse of the inner source multiplied by one factor before a
// plug-in sees it. A factor above 1 lengthens pulses, which is what a tape recorded on a
// deck that ran fast needs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "pulse_source.h"

namespace nastro {

// Where a recording's speed changes: from pulse `first_pulse` on (counted from where the
// inner source stood when scaling began), every pulse is multiplied by `factor`.
struct SpeedStretch {
  uint64_t first_pulse = 0;
  double factor = 1.0;
};
// Stretches in ascending order of first_pulse, the first at 0.
using SpeedMap = std::vector<SpeedStretch>;

class ScaledPulseSource final : public PulseSource {
 public:
  // Every factor must be positive and finite; the inner source must outlive this one.
  ScaledPulseSource(PulseSource& inner, double factor);
  ScaledPulseSource(PulseSource& inner, SpeedMap map);

  std::size_t Read(std::span<int32_t> out) override;
  // In the time the plug-in hears: the recording's time times the factor, like the pulses.
  // Under a map of several factors only the sum of the pulses tells it.
  [[nodiscard]] std::optional<double> SecondsRead() const override {
    if (m_map.size() != 1) return std::nullopt;
    const std::optional<double> seconds = m_inner.SecondsRead();
    if (!seconds) return std::nullopt;
    return *seconds * m_map.front().factor;
  }

 private:
  PulseSource& m_inner;
  SpeedMap m_map;
  std::size_t m_stretch = 0;  // the stretch the next pulse falls in
  uint64_t m_pulses = 0;      // read so far
};

// Passes pulses through and tells `observer` how many host units have gone by so far,
// once per chunk: progress display without touching the pulse path. An observer that
// answers false ends the stream there, as if the tape had run out (Ctrl-C).
class ObservedPulseSource final : public PulseSource {
 public:
  using Observer = std::function<bool(double units_so_far)>;

  ObservedPulseSource(PulseSource& inner, Observer observer)
      : m_inner(inner), m_observer(std::move(observer)) {}

  std::size_t Read(std::span<int32_t> out) override;
  [[nodiscard]] std::optional<double> SecondsRead() const override { return m_inner.SecondsRead(); }
  [[nodiscard]] std::vector<uint64_t> TakeGuessedPulses() override {
    return m_inner.TakeGuessedPulses();
  }

 private:
  PulseSource& m_inner;
  Observer m_observer;
  // Summed as integers: the same value as a sum of doubles, without a chain of float adds.
  int64_t m_units = 0;
  bool m_ended = false;
};

}  // namespace nastro
