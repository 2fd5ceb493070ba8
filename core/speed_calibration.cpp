#include "speed_calibration.h"

#include <cmath>
#include <optional>

#include "extractor.h"
#include "pulse_store.h"
#include "speed_analysis.h"

namespace nastro::core {
namespace {

// The factor the histogram suggests, when it suggests one within the speeds a deck can be
// off by.
std::optional<double> PlausibleSpeed(const PulseHistogram& histogram, double threshold) {
  const std::optional<double> factor = SuggestSpeed(histogram, threshold);
  if (!factor || !std::isfinite(*factor) || *factor < k_min_speed || *factor > k_max_speed) {
    return std::nullopt;
  }
  return factor;
}

}  // namespace

std::vector<StretchHistogram> MeasureStretches(PulseStore& store,
                                               const std::atomic<bool>* cancel) {
  std::vector<uint64_t> starts = store.LeaderStarts();
  if (starts.size() < 2) return {{0, store.histogram()}};
  starts.front() = 0;
  std::vector<StretchHistogram> stretches;
  stretches.reserve(starts.size());
  for (const uint64_t start : starts) stretches.push_back({start, PulseHistogram()});

  const std::unique_ptr<PulseSource> cursor = store.OpenCursor(cancel);
  std::vector<int32_t> chunk(PulseStore::k_block_pulses);
  uint64_t index = 0;
  std::size_t stretch = 0;
  while (const std::size_t count = cursor->Read(chunk)) {
    for (std::size_t i = 0; i < count;) {
      const uint64_t end = stretch + 1 < stretches.size() ? stretches[stretch + 1].first_pulse
                                                          : index + (count - i);
      const auto take = static_cast<std::size_t>(std::min<uint64_t>(end - index, count - i));
      stretches[stretch].histogram.Add(std::span(chunk).subspan(i, take));
      i += take;
      index += take;
      if (stretch + 1 < stretches.size() && index == stretches[stretch + 1].first_pulse) {
        ++stretch;
      }
    }
  }
  return stretches;
}

SpeedMap CalibrateSpeed(std::span<const StretchHistogram> stretches, const PulseHistogram& whole,
                        double threshold, double same_speed) {
  const double fallback = PlausibleSpeed(whole, threshold).value_or(1.0);
  SpeedMap map;
  bool any_off = false;
  for (const StretchHistogram& stretch : stretches) {
    double factor = PlausibleSpeed(stretch.histogram, threshold).value_or(fallback);
    if (std::abs(factor - 1.0) <= same_speed) factor = 1.0;
    any_off = any_off || factor != 1.0;
    if (!map.empty() && std::abs(map.back().factor - factor) <= same_speed) continue;
    map.push_back({map.empty() ? 0 : stretch.first_pulse, factor});
  }
  if (!any_off) return {};
  return map;
}

}  // namespace nastro::core
