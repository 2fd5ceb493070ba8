/*
 * Places each found file on the tape and finds the stretches between them. BuildTimeline clamps
 * each file's start, ends it at the encoder's estimate or at the next later file, then walks the
 * spans in start order to collect gaps of at least k_min_undecoded_seconds.
 */
#include "tape_timeline.h"

#include <algorithm>
#include <numeric>

#include "program.h"
#include "pulse_train.h"
#include "pulse_units.h"

namespace nastro::serve {

double EncodedSeconds(const FoundFile& file, const FormatInfo& format) {
  encode::Program program;
  program.load_address = file.start;
  program.data = file.data;
  program.name = file.name;
  encode::PulseTrain train;
  format.append(train, program);
  const auto& cycles = train.cycles();
  const uint64_t total = std::accumulate(cycles.begin(), cycles.end(), uint64_t{0});
  // The encoder's cycles are counted at the PAL clock, then divided by the read speed: 10 s
  // encoded at speed 2 gives 5 s; a speed of zero or below is taken as 1.
  const double seconds = static_cast<double>(total) / k_clock_pal;
  return file.speed > 0 ? seconds / file.speed : seconds;
}

TapeTimeline BuildTimeline(std::span<const FoundFile> files, double duration) {
  TapeTimeline timeline;
  duration = std::max(duration, 0.0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i];
    // A start outside the tape is pulled onto it; a negative duration was already raised to 0.
    const double start = std::clamp(file.position_seconds, 0.0, duration);
    const FormatInfo* format = FindFormatByName(file.format);
    double end = duration;
    if (format != nullptr && !file.data.empty()) {
      end = start + EncodedSeconds(file, *format);
    } else {
      // The next file that begins later, else the end of the tape.
      for (std::size_t next = i + 1; next < files.size(); ++next) {
        if (files[next].position_seconds > start) {
          end = files[next].position_seconds;
          break;
        }
      }
    }
    // The clamp keeps each length between zero and the end of the tape.
    timeline.files.push_back({start, std::clamp(end, start, duration) - start});
    timeline.estimated_from_encoder.push_back(format != nullptr && !file.data.empty());
  }

  std::vector<TimeSpan> covered = timeline.files;
  std::sort(covered.begin(), covered.end(),
            [](const TimeSpan& a, const TimeSpan& b) { return a.start < b.start; });
  double reached = 0;
  // Files covering 0–10 s and 10.3–20 s on a 30 s tape give one gap, 20–30 s; the 0.3 s pause is
  // too short, and overlapping spans only push `reached` forward.
  const auto gap_until = [&](double until) {
    if (until - reached >= k_min_undecoded_seconds) {
      timeline.undecoded.push_back({reached, until - reached});
    }
  };
  for (const TimeSpan& span : covered) {
    gap_until(span.start);
    reached = std::max(reached, span.start + span.length);
  }
  gap_until(duration);
  return timeline;
}

}  // namespace nastro::serve
