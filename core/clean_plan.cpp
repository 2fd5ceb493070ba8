/*
 * Works out, from the files a scan found, the pulse ranges that a cleaned copy rewrites, and the
 * length each pulse in them becomes. ClassesOf turns a format's PAL-cycle lengths into host-unit
 * classes, with cut points and limits on which pulses count. The constructor keeps each usable
 * file's range together with its classes, sorts the ranges by start and cuts every overlap out of
 * them. Walker then steps through that list with a cursor that only moves forward, so pulse
 * indices must be asked for in rising order.
 */
#include "clean_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "file_status.h"
#include "pulse_units.h"

namespace nastro::core {
namespace {

double PalCyclesToUnits(double cycles) {
  // Host units per PAL cycle is k_host_units_per_second / k_clock_pal; multiplying by it maps an
  // ideal pulse length onto the scale the plug-in compares against.
  return cycles * k_host_units_per_second / static_cast<double>(k_clock_pal);
}

// A pulse of less than 60% of the shortest class or more than half again the longest is
// not one the format sends.
constexpr double k_shortest_share = 0.6;
constexpr double k_longest_share = 1.5;

}  // namespace

PulseClasses ClassesOf(const FormatInfo& format) {
  PulseClasses classes;
  classes.ideal_pal_cycles[0] = format.bits.zero_cycles;
  classes.ideal_pal_cycles[1] = format.bits.one_cycles;
  classes.count = 2;
  classes.boundaries[0] = format.threshold;
  // A long_cycles of 0 means the format has two classes, and boundaries[1] is never read.
  if (format.long_cycles != 0) {
    classes.ideal_pal_cycles[2] = format.long_cycles;
    classes.count = 3;
    // The standard plug-in parts medium from long halfway between the two; on whole host
    // units that is the same cut.
    classes.boundaries[1] =
        (PalCyclesToUnits(format.bits.one_cycles) + PalCyclesToUnits(format.long_cycles)) / 2;
  }
  for (int i = 0; i < classes.count; ++i) {
    classes.ideal_units[static_cast<std::size_t>(i)] =
        PalCyclesToUnits(classes.ideal_pal_cycles[static_cast<std::size_t>(i)]);
  }
  // If ideal_units[0] is 100, a pulse under 60 is kept as measured. The upper limit is 1.5 times
  // the last class in use.
  classes.shortest = classes.ideal_units[0] * k_shortest_share;
  classes.longest =
      classes.ideal_units[static_cast<std::size_t>(classes.count - 1)] * k_longest_share;
  return classes;
}

int32_t ScaledUnits(int32_t units, double speed) {
  // Exactly 1.0 returns the input untouched, so rounding through double cannot change it.
  if (speed == 1.0) return units;
  const double scaled = std::round(static_cast<double>(units) * speed);
  constexpr auto k_max = static_cast<double>(std::numeric_limits<int32_t>::max());
  constexpr auto k_min = static_cast<double>(std::numeric_limits<int32_t>::min());
  // Clamping keeps the cast in range: 2,000,000,000 units at speed 2 gives INT32_MAX.
  if (scaled >= k_max) return std::numeric_limits<int32_t>::max();
  if (scaled <= k_min) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

CleanPlan::CleanPlan(std::span<const FoundFile> files, uint32_t clock_hz)
    : m_cycles_per_pal_cycle(static_cast<double>(clock_hz) / static_cast<double>(k_clock_pal)) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i];
    const FormatInfo* format = FindFormatByName(file.format);
    // Files of unknown format, damaged files and files with empty or reversed ranges never get a
    // stretch.
    if (format == nullptr || IsDamaged(file.status) || file.end_pulse <= file.first_pulse) continue;
    m_stretches.push_back({file.first_pulse, file.end_pulse, file.speed, ClassesOf(*format), i});
  }
  // Sorting by start lets the overlap pass compare each stretch only with the last one kept.
  std::sort(m_stretches.begin(), m_stretches.end(),
            [](const CleanStretch& a, const CleanStretch& b) { return a.first < b.first; });
  // Cut every overlap out of both stretches that share it.
  std::vector<CleanStretch> apart;
  for (const CleanStretch& stretch : m_stretches) {
    CleanStretch next = stretch;
    // Worked case: previous [0,100) and next [50,80). previous becomes [0,50), next becomes the
    // empty [80,80), and the rest [80,100) is pushed. The overlap [50,80) belongs to no stretch.
    if (!apart.empty() && next.first < apart.back().end) {
      CleanStretch& previous = apart.back();
      const uint64_t overlap_end = std::min(previous.end, next.end);
      const uint64_t previous_end = previous.end;
      previous.end = next.first;
      next.first = overlap_end;
      if (next.end < previous_end) {
        // Wholly inside the previous stretch: what follows it is the previous one's again.
        CleanStretch rest = previous;
        rest.first = next.end;
        rest.end = previous_end;
        // If next began where previous began, previous is now empty and is removed.
        if (previous.end <= previous.first) apart.pop_back();
        apart.push_back(rest);
        continue;
      }
      if (previous.end <= previous.first) apart.pop_back();
    }
    if (next.end > next.first) apart.push_back(next);
  }
  m_stretches = std::move(apart);
}

void CleanPlan::Drop(std::size_t file) {
  // A file's stretch may have been split in two by an enclosed one, so every piece carrying its
  // index is removed.
  std::erase_if(m_stretches, [file](const CleanStretch& stretch) { return stretch.file == file; });
}

bool CleanPlan::Cleans(std::size_t file) const {
  return std::any_of(m_stretches.begin(), m_stretches.end(),
                     [file](const CleanStretch& stretch) { return stretch.file == file; });
}

std::optional<double> CleanPlan::Walker::Ideal(uint64_t index, int32_t units) {
  const std::vector<CleanStretch>& stretches = m_plan.m_stretches;
  while (m_next < stretches.size() && stretches[m_next].end <= index) ++m_next;
  // Stretches ending at or before the index are passed for good, so a smaller index asked for
  // later is never found.
  if (m_next == stretches.size() || index < stretches[m_next].first) return std::nullopt;
  const CleanStretch& stretch = stretches[m_next];
  const PulseClasses& classes = stretch.classes;
  const double heard = ScaledUnits(units, stretch.speed);
  if (heard < classes.shortest || heard > classes.longest) return std::nullopt;
  std::size_t level = 0;
  while (static_cast<int>(level) + 1 < classes.count && heard > classes.boundaries[level]) ++level;
  return classes.ideal_pal_cycles[level] * m_plan.m_cycles_per_pal_cycle;
}

}  // namespace nastro::core
