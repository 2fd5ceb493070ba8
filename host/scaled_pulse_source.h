// A deck's speed knob: every pulse of the inner source multiplied by one factor before a
// plug-in sees it. A factor above 1 lengthens pulses, which is what a tape recorded on a
// deck that ran fast needs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "pulse_source.h"

namespace nastro {

class ScaledPulseSource final : public PulseSource {
 public:
  // The factor must be positive and finite; the inner source must outlive this one.
  ScaledPulseSource(PulseSource& inner, double factor);

  std::size_t Read(std::span<int32_t> out) override;
  // In the time the plug-in hears: the recording's time times the factor, like the pulses.
  [[nodiscard]] std::optional<double> SecondsRead() const override {
    const std::optional<double> seconds = m_inner.SecondsRead();
    if (!seconds) return std::nullopt;
    return *seconds * m_factor;
  }

 private:
  PulseSource& m_inner;
  double m_factor;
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

 private:
  PulseSource& m_inner;
  Observer m_observer;
  // Summed as integers: the same value as a sum of doubles, without a chain of float adds.
  int64_t m_units = 0;
  bool m_ended = false;
};

}  // namespace nastro
