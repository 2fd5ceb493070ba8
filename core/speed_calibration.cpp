#include "speed_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "pulse_store.h"
#include "speed_analysis.h"
#include "speed_setting.h"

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

void MeasureStretches(PulseStore& store, std::span<StretchHistogram> stretches,
                      const std::atomic<bool>* cancel) {
  if (stretches.size() < 2) return;
  const auto last_unsettled = std::find_if(stretches.rbegin(), stretches.rend(),
                                           [](const auto& stretch) { return !stretch.settled; });
  if (last_unsettled == stretches.rend()) return;
  const auto measured = static_cast<std::size_t>(stretches.rend() - last_unsettled);
  const uint64_t read_to = measured < stretches.size() ? stretches[measured].first_pulse
                                                       : std::numeric_limits<uint64_t>::max();

  const std::unique_ptr<PulseSource> cursor = store.OpenCursor(cancel);
  std::vector<int32_t> chunk(PulseStore::k_block_pulses);
  uint64_t index = 0;
  std::size_t stretch = 0;
  while (index < read_to) {
    const std::size_t count = cursor->Read(chunk);
    if (count == 0) break;
    for (std::size_t i = 0; i < count;) {
      const bool last = stretch + 1 == stretches.size();
      const uint64_t end = last ? index + (count - i) : stretches[stretch + 1].first_pulse;
      const auto take = static_cast<std::size_t>(std::min<uint64_t>(end - index, count - i));
      if (!stretches[stretch].settled) {
        stretches[stretch].histogram.Add(std::span(chunk).subspan(i, take));
      }
      i += take;
      index += take;
      if (!last && index == stretches[stretch + 1].first_pulse) ++stretch;
    }
  }
}

SpeedMap CalibrateSpeed(std::span<const StretchHistogram> stretches, const PulseHistogram& whole,
                        const FormatInfo& format) {
  const double threshold = format.speed_threshold;
  const double fallback = PlausibleSpeed(whole, threshold).value_or(1.0);
  // A tape led by another format's loader has stretches of two formats, and no one
  // threshold suits both: it keeps one factor, the one its loader suggests.
  const bool led_by_loader = format.speed_threshold != format.threshold;
  const std::vector<StretchHistogram> whole_tape = {{0, false, whole}};
  SpeedMap map;
  bool any_off = false;
  for (const StretchHistogram& stretch : led_by_loader ? whole_tape : stretches) {
    double factor =
        stretch.settled ? 1.0 : PlausibleSpeed(stretch.histogram, threshold).value_or(fallback);
    if (std::abs(factor - 1.0) <= k_same_speed) factor = 1.0;
    any_off = any_off || factor != 1.0;
    if (!map.empty() && std::abs(map.back().factor - factor) <= k_same_speed) continue;
    map.push_back({map.empty() ? 0 : stretch.first_pulse, factor});
  }
  if (!any_off) return {};
  return map;
}

}  // namespace nastro::core
