#include "speed_calibration.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

#include "pulse_store.h"
#include "speed_analysis.h"

namespace nastro::core {
namespace {

// Two readings of one stretch this close are one speed; a reading this close to the rest
// of the tape's speed agrees with it. Codings that fit the same pulses lie much further
// apart (Poke against Com 64: 1.9 times).
constexpr double k_same_reading = 0.15;

// A format that fits a stretch, and how.
struct Reading {
  const FormatInfo* format = nullptr;
  CodingFit fit;
};

double Distance(double a, double b) {
  return std::abs(std::log(a / b));
}

// Every coding the stretch's pulses fit within the factors automatic speed looks for,
// one reading per coding (formats written alike give one reading).
std::vector<Reading> ReadStretch(const PulseHistogram& histogram) {
  const std::vector<PulseCluster> clusters = histogram.FindClusters();
  std::vector<Reading> readings;
  for (const FormatInfo& format : k_formats) {
    const std::optional<CodingFit> fit = FitCoding(histogram, clusters, CodingOf(format));
    if (!fit || fit->factor < k_auto_min_factor || fit->factor > k_auto_max_factor) continue;
    const bool known = std::any_of(readings.begin(), readings.end(), [&](const Reading& other) {
      return Distance(other.fit.factor, fit->factor) < k_same_reading;
    });
    if (!known) readings.push_back({&format, *fit});
  }
  return readings;
}

// The median of factors, each weighing as many pulses as its stretch holds.
std::optional<double> WeighedMedian(std::vector<std::pair<double, uint64_t>> weighed) {
  if (weighed.empty()) return std::nullopt;
  uint64_t total = 0;
  for (const auto& entry : weighed) total += entry.second;
  std::sort(weighed.begin(), weighed.end());
  uint64_t seen = 0;
  for (const auto& [factor, weight] : weighed) {
    seen += weight;
    if (2 * seen >= total) return factor;
  }
  return weighed.back().first;
}

// The speed of the tape where its stretches read one way only.
std::optional<double> TapeSpeed(std::span<const std::vector<Reading>> readings,
                                std::span<const StretchHistogram> stretches) {
  std::vector<std::pair<double, uint64_t>> weighed;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].size() != 1) continue;
    weighed.emplace_back(readings[i].front().fit.factor, stretches[i].histogram.total());
  }
  return WeighedMedian(std::move(weighed));
}

bool SameCoding(const FormatInfo& a, const FormatInfo& b) {
  const PulseCoding x = CodingOf(a);
  const PulseCoding y = CodingOf(b);
  return x.short_units == y.short_units && x.long_units == y.long_units &&
         x.marker_units == y.marker_units;
}

// Whether `format`'s plug-in reads pulses of the reading's coding: its own, or its loader's.
bool ReadsCoding(const FormatInfo& format, const Reading& reading) {
  if (SameCoding(format, *reading.format)) return true;
  const FormatInfo* loader = FindFormatByName(format.loader_format);
  return loader != nullptr && SameCoding(*loader, *reading.format);
}

// The reading the rest of the tape agrees with, or the only one.
const Reading* AgreedReading(const std::vector<Reading>& readings,
                             std::optional<double> tape_speed) {
  if (readings.size() == 1) return &readings.front();
  if (!tape_speed) return nullptr;
  const auto agreed = std::find_if(readings.begin(), readings.end(), [&](const Reading& reading) {
    return Distance(reading.fit.factor, *tape_speed) < k_same_reading;
  });
  return agreed != readings.end() ? &*agreed : nullptr;
}

// Every stretch's readings, and the tape's speed where its stretches read one way only.
struct TapeReadings {
  std::vector<std::vector<Reading>> stretches;
  std::optional<double> speed;
};

TapeReadings ReadTape(std::span<const StretchHistogram> stretches, const PulseHistogram* whole) {
  TapeReadings tape;
  tape.stretches.reserve(stretches.size());
  for (const StretchHistogram& stretch : stretches) {
    tape.stretches.push_back(ReadStretch(stretch.histogram));
  }
  tape.speed = TapeSpeed(tape.stretches, stretches);
  if (!tape.speed && whole != nullptr) {
    const std::vector<Reading> overall = ReadStretch(*whole);
    if (overall.size() == 1) tape.speed = overall.front().fit.factor;
  }
  return tape;
}

// The factor `format`'s plug-in hears a stretch at.
//
// Pulses that fit two codings at two speeds (Com 64 played fast, Poke played slow) are
// heard by a plug-in of either at its own speed: it may find its files there. Any other
// plug-in hears them at the speed the rest of the tape agrees with (or, without one, the
// best fit), so that it does not read a foreign format at the one speed that makes it
// look like its own. A plug-in that does, and finds a file there, reads it no further
// than the next jump in speed (see ScanOptions::speed_map), so a misreading cannot run
// on into the files after it.
double StretchFactor(const std::vector<Reading>& readings, std::optional<double> tape_speed,
                     const FormatInfo& format) {
  if (readings.empty()) return tape_speed.value_or(1.0);
  if (readings.size() == 1) return readings.front().fit.factor;
  const auto own = std::find_if(readings.begin(), readings.end(), [&](const Reading& reading) {
    return ReadsCoding(format, reading);
  });
  if (own != readings.end()) return own->fit.factor;
  if (const Reading* agreed = AgreedReading(readings, tape_speed)) return agreed->fit.factor;
  return std::min_element(
             readings.begin(), readings.end(),
             [](const Reading& a, const Reading& b) { return a.fit.misfit < b.fit.misfit; })
      ->fit.factor;
}

}  // namespace

std::vector<StretchHistogram> TapeStretches(const PulseStore& store,
                                            std::span<const uint64_t> leader_starts,
                                            std::span<const FoundFile* const> verified) {
  if (leader_starts.size() < 2) return {{0, false, store.histogram()}};
  std::vector<StretchHistogram> stretches;
  stretches.reserve(leader_starts.size());
  for (const uint64_t leader : leader_starts) {
    // The pulses before the first leader join its stretch.
    const uint64_t start = stretches.empty() ? 0 : leader;
    const bool settled = std::any_of(verified.begin(), verified.end(), [&](const FoundFile* file) {
      return file->first_pulse <= start && start < file->end_pulse;
    });
    stretches.push_back({start, settled, PulseHistogram()});
  }
  return stretches;
}

void MeasureStretches(const PulseStore& store, std::span<StretchHistogram> stretches,
                      const std::atomic<bool>* cancel) {
  if (stretches.size() < 2) return;
  // Every stretch read as recorded: there is nothing to calibrate.
  if (std::all_of(stretches.begin(), stretches.end(),
                  [](const StretchHistogram& stretch) { return stretch.settled; })) {
    return;
  }
  const std::unique_ptr<PulseSource> cursor = store.OpenCursor(cancel);
  std::vector<int32_t> chunk(PulseStore::k_block_pulses);
  uint64_t index = 0;
  std::size_t stretch = 0;
  for (;;) {
    const std::size_t count = cursor->Read(chunk);
    if (count == 0) break;
    for (std::size_t i = 0; i < count;) {
      const bool last = stretch + 1 == stretches.size();
      const uint64_t end = last ? index + (count - i) : stretches[stretch + 1].first_pulse;
      const auto take = static_cast<std::size_t>(std::min<uint64_t>(end - index, count - i));
      stretches[stretch].histogram.Add(std::span(chunk).subspan(i, take));
      i += take;
      index += take;
      if (!last && index == stretches[stretch + 1].first_pulse) ++stretch;
    }
  }
}

std::vector<StretchReading> ReadStretches(std::span<const StretchHistogram> stretches) {
  const TapeReadings tape = ReadTape(stretches, nullptr);
  std::vector<StretchReading> result;
  result.reserve(stretches.size());
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    StretchReading reading{stretches[i].first_pulse, nullptr, 1.0};
    if (const Reading* agreed = AgreedReading(tape.stretches[i], tape.speed)) {
      reading.coding = agreed->format;
      reading.factor = agreed->fit.factor;
    }
    result.push_back(reading);
  }
  return result;
}

bool SuitsAsRecorded(std::span<const StretchReading> readings, uint64_t pulse,
                     const FormatInfo& format) {
  const auto after = std::upper_bound(
      readings.begin(), readings.end(), pulse,
      [](uint64_t at, const StretchReading& reading) { return at < reading.first_pulse; });
  if (after == readings.begin()) return true;
  const StretchReading& stretch = *std::prev(after);
  return stretch.coding == nullptr || ReadsCoding(format, {stretch.coding, {}});
}

std::optional<double> FormatSpeed(std::span<const StretchHistogram> stretches,
                                  const FormatInfo& format) {
  const TapeReadings tape = ReadTape(stretches, nullptr);
  std::vector<std::pair<double, uint64_t>> agreed;
  std::vector<std::pair<double, uint64_t>> possible;  // where nothing tells the coding
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const uint64_t weight = stretches[i].histogram.total();
    if (const Reading* reading = AgreedReading(tape.stretches[i], tape.speed)) {
      if (SameCoding(*reading->format, format)) agreed.emplace_back(reading->fit.factor, weight);
      continue;
    }
    for (const Reading& reading : tape.stretches[i]) {
      if (SameCoding(*reading.format, format)) possible.emplace_back(reading.fit.factor, weight);
    }
  }
  const std::optional<double> factor =
      WeighedMedian(agreed.empty() ? std::move(possible) : std::move(agreed));
  if (factor && std::abs(*factor - 1.0) <= k_same_speed) return 1.0;
  return factor;
}

SpeedMap CalibrateSpeed(std::span<const StretchHistogram> stretches, const PulseHistogram& whole,
                        const FormatInfo& format) {
  const TapeReadings tape = ReadTape(stretches, &whole);
  const std::vector<std::vector<Reading>>& readings = tape.stretches;
  const std::optional<double> tape_speed = tape.speed;
  // Where the tape's speed is not known (each stretch fits two codings, as Novaload's
  // lengths fit magnifici's within rounding), a stretch that fits none (a trailing tone,
  // a short block) is heard at the speed the rest of the tape reads this format at: read
  // as recorded, it would end the files beside it at a jump in speed.
  const std::optional<double> fallback = tape_speed ? tape_speed : FormatSpeed(stretches, format);

  SpeedMap map;
  bool any_off = false;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    double factor = 1.0;
    if (!stretches[i].settled) {
      factor = readings[i].empty() ? fallback.value_or(1.0)
                                   : StretchFactor(readings[i], tape_speed, format);
    }
    if (std::abs(factor - 1.0) <= k_same_speed) factor = 1.0;
    any_off = any_off || factor != 1.0;
    if (!map.empty() && std::abs(map.back().factor - factor) <= k_same_speed) continue;
    map.push_back({map.empty() ? 0 : stretches[i].first_pulse, factor});
  }
  if (!any_off) return {};
  return map;
}

}  // namespace nastro::core
