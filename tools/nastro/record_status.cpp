/*
 * Turns the recording input's meter into what the live display and the JSON stream show. Line
 * builds the one-line meter with the tape time and the count of files found. TakeNews gathers the
 * level advice, the polarity note and clipping notes. Each item is handed out once, so TakeNotes
 * and TakeEvents, which render the same news as text or as JSON advice events, split it between
 * them if both are called. TakeEvents also adds a level event every half second of tape time.
 */
#include "record_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "file_report.h"

namespace nastro::cli {
namespace {

constexpr int k_meter_width = 24;
// A peak at or below -60 dBFS draws an empty meter.
constexpr double k_meter_floor_dbfs = -60;
// Clipping during the recording is said at most this often.
constexpr double k_clipping_note_seconds = 5;
// JSON level events, this far apart in tape time.
constexpr double k_level_event_seconds = 0.5;

std::string Dump(const nlohmann::ordered_json& record) {
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Good falls out of the switch and becomes "level_ok", as does any value outside the listed kinds.
std::string AdviceKind(core::LevelAdvice::Kind kind) {
  switch (kind) {
    case core::LevelAdvice::Kind::TooQuiet:
      return "too_quiet";
    case core::LevelAdvice::Kind::Clipping:
      return "clipping";
    case core::LevelAdvice::Kind::Hum:
      return "hum";
    case core::LevelAdvice::Kind::Good:
      break;
  }
  return "level_ok";
}

}  // namespace

std::string RecordStatus::Line() {
  const core::Levels levels = m_input.meter().Current();
  // Maps -60..0 dBFS onto 0..1: a peak of -15 dBFS gives (-15 + 60) / 60 = 0.75, which fills 18 of
  // the 24 cells.
  const double share =
      std::clamp((levels.peak_dbfs - k_meter_floor_dbfs) / -k_meter_floor_dbfs, 0.0, 1.0);
  const int filled = static_cast<int>(share * k_meter_width);
  // The printed peak is held at the floor, so silence shows as -60 rather than as an unbounded
  // negative number.
  return fmt::format("recording {}  [{:#<{}}{:<{}}] {:4.0f} dBFS{}  {} found",
                     FormatPosition(levels.seconds), "", filled, "", k_meter_width - filled,
                     std::max(levels.peak_dbfs, k_meter_floor_dbfs),
                     levels.clipping ? "  CLIPPING" : "",
                     m_files.load(std::memory_order_relaxed) == 1
                         ? std::string("1 file")
                         : fmt::format("{} files", m_files.load(std::memory_order_relaxed)));
}

std::vector<std::pair<std::string, std::string>> RecordStatus::TakeNews() {
  std::vector<std::pair<std::string, std::string>> news;
  if (auto advice = m_input.meter().TakeAdvice()) {
    news.emplace_back(AdviceKind(advice->kind), std::move(advice->text));
  }
  // Once the polarity is known it is marked as told, whichever way it went, so it is never checked
  // again. Only an inverted signal produces a note.
  if (!m_polarity_told) {
    if (const std::optional<bool> inverted = m_input.inverted()) {
      m_polarity_told = true;
      if (*inverted) {
        news.emplace_back("inverted",
                          "inverted: the signal is upside down (the deck or the cable swaps "
                          "its poles); nastro reads it either way, nothing needs changing");
      }
    }
  }
  const core::Levels levels = m_input.meter().Current();
  // A clipping note needs both new clipped samples since the last note and 5 s of tape time since
  // it. The -1e9 start lets the first one through. After a note at 12 s, clips at 15 s wait until
  // 17 s.
  if (levels.clipped_samples > m_clipped_told &&
      levels.seconds - m_clipping_told_at >= k_clipping_note_seconds) {
    m_clipped_told = levels.clipped_samples;
    m_clipping_told_at = levels.seconds;
    news.emplace_back("clipping", fmt::format("clipping at {}: turn the input level down",
                                              FormatPosition(levels.seconds)));
  }
  return news;
}

std::vector<std::string> RecordStatus::TakeNotes() {
  std::vector<std::string> notes;
  // Plain notes drop the kind and keep only the text.
  for (auto& [kind, text] : TakeNews()) notes.push_back(std::move(text));
  return notes;
}

std::vector<std::string> RecordStatus::TakeEvents() {
  std::vector<std::string> events;
  for (const auto& [kind, text] : TakeNews()) {
    events.push_back(Dump({{"type", "advice"}, {"kind", kind}, {"text", text}}));
  }
  const core::Levels levels = m_input.meter().Current();
  // Spacing is measured in tape time, not wall time: after an event at 3.0 s, the next comes at
  // 3.5 s or later.
  if (levels.seconds - m_level_event_at >= k_level_event_seconds) {
    m_level_event_at = levels.seconds;
    // Time is rounded to milliseconds and levels to a tenth of a dB.
    events.push_back(Dump({{"type", "level"},
                           {"time", std::round(levels.seconds * 1000) / 1000},
                           {"peak_dbfs", std::round(levels.peak_dbfs * 10) / 10},
                           {"rms_dbfs", std::round(levels.rms_dbfs * 10) / 10},
                           {"clipping", levels.clipping}}));
  }
  return events;
}

}  // namespace nastro::cli
