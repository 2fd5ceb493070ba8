// Which pulses of a tape a cleaned copy rewrites, and as what.
//
// A file that a plug-in decoded lies on a stretch of pulses (FoundFile::first_pulse to
// end_pulse). Within it each pulse is put back to its format's ideal length for the class
// the plug-in heard it as: short or long, and for the standard format short, medium or
// long. The class is judged as the plug-in judges it: the pulse in host units, scaled by
// the file's speed, against the format's thresholds. So the cleaned stretch gives the
// plug-in the very bits it read before, at the format's own speed. Pulses well outside the
// format's lengths (the pauses between blocks, a crackle) are kept as measured, and so is
// every pulse outside the stretches.
//
// Only files read clean (verified, or of a format without a checksum) of formats nastro
// knows are rewritten. Where two files' stretches overlap, the overlap is kept as
// measured: neither plug-in's reading of it can be trusted over the other's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format_registry.h"
#include "scanner.h"

namespace nastro::core {

// A format's pulse classes, in host units as its plug-in compares them.
struct PulseClasses {
  int count = 0;
  // A pulse of more than boundaries[k] host units is of class k + 1 or above.
  std::array<double, 2> boundaries{};
  std::array<double, 3> ideal_units{};
  std::array<double, 3> ideal_pal_cycles{};
  // Pulses outside these lengths are kept as measured.
  double shortest = 0;
  double longest = 0;
};

PulseClasses ClassesOf(const FormatInfo& format);

struct CleanStretch {
  uint64_t first = 0;  // pulse indices, end exclusive
  uint64_t end = 0;
  double speed = 1.0;
  PulseClasses classes;
  std::size_t file = 0;  // the file's index in the list given
};

class CleanPlan {
 public:
  CleanPlan() = default;  // rewrites nothing
  CleanPlan(std::span<const FoundFile> files, uint32_t clock_hz);

  // Keeps file `file`'s stretch as measured after all.
  void Drop(std::size_t file);
  [[nodiscard]] const std::vector<CleanStretch>& stretches() const { return m_stretches; }
  // Whether file `file` is rewritten.
  [[nodiscard]] bool Cleans(std::size_t file) const;

  // Walks the tape's pulses in order.
  class Walker {
   public:
    explicit Walker(const CleanPlan& plan) : m_plan(plan) {}
    // The length, in cycles of the plan's clock, that pulse `index` (of `units` host units
    // as read) is rewritten to; nullopt to keep it as measured. Indices must rise.
    std::optional<double> Ideal(uint64_t index, int32_t units);

   private:
    const CleanPlan& m_plan;
    std::size_t m_next = 0;
  };

 private:
  std::vector<CleanStretch> m_stretches;  // in tape order, never overlapping
  double m_cycles_per_pal_cycle = 1.0;
};

// A pulse as a plug-in hears it at `speed`: what ScaledPulseSource hands it.
int32_t ScaledUnits(int32_t units, double speed);

}  // namespace nastro::core
