// The speed each plug-in should hear a tape at, stretch by stretch.
//
// A tape may change speed along its length: programs dubbed from two decks, or a loader
// at the standard speed followed by a turbo recorded faster. One factor for the whole tape
// then suits at most one of them, so every leader begins a stretch that is measured on its
// own pulses.
//
// A stretch's pulses say its speed only once it is known which format wrote them: the
// speed is the factor that brings them to that format's pulse lengths. Each stretch is
// matched against every known format's coding (the ratio of its pulse lengths, and the
// standard format's byte markers); the factor of the format it matches is the speed of
// the tape there, and every plug-in hears that stretch at it. Only where the pulses fit
// two formats at two speeds (Com 64 played fast looks like Poke played slow) does it
// matter who asks: the speed that agrees with the rest of the tape wins, and where nothing
// else on the tape tells, each plug-in hears the stretch at the speed of its own format.
// A stretch that fits no format takes the speed of the rest of the tape, or, where every
// stretch fits two codings and the tape's speed is not known, the speed the rest of the tape
// reads the plug-in's own format at.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format_registry.h"
#include "pulse_histogram.h"
#include "scaled_pulse_source.h"
#include "scanner.h"

namespace nastro::core {

class PulseStore;

struct StretchHistogram {
  uint64_t first_pulse = 0;
  // Begins inside a file whose bytes were verified as recorded: another speed could only
  // find a claim that loses to that file, so the stretch is read as recorded. Its pulses
  // are still measured: they tell the speed of the rest of the tape.
  bool settled = false;
  PulseHistogram histogram;
};

// The stretches that the tape's leaders begin (the pulses before the first leader join the
// first stretch), settled where they begin inside one of the `verified` files, as placed
// on the tape. Nothing is lost by settling: every file begins at a leader, so none can
// begin in the rest of such a stretch. A tape of fewer than two leaders is one stretch,
// measured already by the store's own histogram.
std::vector<StretchHistogram> TapeStretches(const PulseStore& store,
                                            std::span<const uint64_t> leader_starts,
                                            std::span<const FoundFile* const> verified);

// Fills in the histograms of the stretches, reading the finished store; none where every
// stretch is settled. Stops early when `cancel` is set.
void MeasureStretches(const PulseStore& store, std::span<StretchHistogram> stretches,
                      const std::atomic<bool>* cancel = nullptr);

// Factors closer to 1 than this read the tape as it was recorded.
inline constexpr double k_same_speed = 0.03;
// The factors automatic speed looks for: a deck from half to one and a half times the
// recording's speed, with room for the measurement's own error, and a turbo recorded
// faster than its kin (Turbo Tape 250 has Com 64's coding at about twice its speed).
inline constexpr double k_auto_min_factor = 0.42;
inline constexpr double k_auto_max_factor = 2.2;

// The coding a stretch's pulses are read as, and the factor that brings them to its
// lengths: the one coding they fit, or of two the one whose speed the rest of the tape
// agrees with. No coding where nothing tells.
struct StretchReading {
  uint64_t first_pulse = 0;
  const FormatInfo* coding = nullptr;
  double factor = 1.0;
};

std::vector<StretchReading> ReadStretches(std::span<const StretchHistogram> stretches);

// Whether `format`'s plug-in, reading the tape as recorded where `pulse` lies, reads pulses
// of its own coding (or its loader's). Not where the stretch is read as another's: Com 64
// played at 1.5x lies on Poke's pulse lengths, and a Poke file read there as recorded is
// Com 64's bytes. True where nothing was measured or nothing tells.
bool SuitsAsRecorded(std::span<const StretchReading> readings, uint64_t pulse,
                     const FormatInfo& format);

// The factor the calibration hears `format`'s own coding at on this tape: the one the
// stretches read in that coding agree on (their median, each weighing its pulses), or,
// where no stretch is, the one its plug-in hears the stretches that fit it at; 1 where
// that is as recorded. nullopt where no stretch fits its coding.
std::optional<double> FormatSpeed(std::span<const StretchHistogram> stretches,
                                  const FormatInfo& format);

// The speed map that suits `format`, with neighbouring stretches of one factor joined;
// empty when every stretch suits it as recorded, so no second pass is needed. `whole` is
// the whole tape's histogram, for a tape none of whose stretches fit a format alone.
SpeedMap CalibrateSpeed(std::span<const StretchHistogram> stretches, const PulseHistogram& whole,
                        const FormatInfo& format);

}  // namespace nastro::core
