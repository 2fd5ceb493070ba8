/*
 * Turns one tape into a TAP file. RunTap refuses an existing output unless forced, picks the input
 * source, and hands it to a TapRun. Plain converts straight into the output file. Clean first
 * decodes the tape with the plug-ins and builds a CleanPlan from the files found. It then
 * repeatedly converts into memory, decodes that result again and drops from the plan every cleaned
 * file that does not come back identical. After k_clean_rounds failing rounds it gives up on
 * cleaning, writes the last result and reports which files were kept as measured and why.
 */
#include "tap_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "atomic_file.h"
#include "error_report.h"
#include "exit_codes.h"
#include "extractor.h"
#include "file_report.h"
#include "output_names.h"
#include "plugin_choice.h"
#include "plugin_lanes.h"
#include "progress_bar.h"
#include "pulse_units.h"
#include "standard_input.h"
#include "tap_conversion.h"

namespace nastro::cli {
namespace {

// Tapes shorter than this finish before a progress bar would be worth drawing.
constexpr double k_progress_min_seconds = 60;
// Rounds of cleaning, checking and leaving out what did not come back, before nastro
// gives up on cleaning and writes the tape as measured.
constexpr int k_clean_rounds = 3;

// Clock rates the code knows are named with their video standard; any other rate is shown as a
// plain frequency.
std::string ClockName(uint32_t clock_hz) {
  switch (clock_hz) {
    case k_clock_pal:
      return fmt::format("PAL ({} Hz)", clock_hz);
    case k_clock_ntsc:
      return fmt::format("NTSC ({} Hz)", clock_hz);
    case k_clock_pal_n:
      return fmt::format("PAL-N ({} Hz)", clock_hz);
    default:
      return fmt::format("{} Hz", clock_hz);
  }
}

// The one tape's files, handed over by the core; warnings and progress shown as they come.
class DecodeSink final : public core::EventSink {
 public:
  explicit DecodeSink(Verbosity verbosity)
      : m_progress(ProgressBar::StderrIsTerminal(), 1.0), m_verbosity(verbosity) {}

  void OnProgress(const core::Progress& progress) override {
    // Short tapes never draw a bar, which keeps their output free of flicker.
    if (progress.seconds_of_tape < k_progress_min_seconds) return;
    m_progress.Update(progress.current, progress.fraction);
  }
  void OnWarning(std::size_t /*tape*/, const std::string& text) override {
    if (m_verbosity == Verbosity::Quiet) return;
    // Clears the bar first, so the warning starts on a clean line instead of after the bar's text.
    m_progress.Clear();
    fmt::print(stderr, "nastro: warning: {}\n", text);
  }
  void OnFile(const core::TapeResult& /*tape*/, FoundFile& file) override {
    // The core passes the file by non-const reference, and it is moved out here, so DecodeSink
    // owns every file found.
    m_files.push_back(std::move(file));
  }
  void OnTapeDone(const core::TapeResult& result) override {
    m_progress.Clear();
    // Kept so that Clean can report a decoding failure after Run returns.
    m_error = result.error;
  }

  std::vector<FoundFile>& files() { return m_files; }
  [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

 private:
  ProgressBar m_progress;
  Verbosity m_verbosity;
  std::vector<FoundFile> m_files;
  std::optional<std::string> m_error;
};

bool SameFile(const FoundFile& a, const FoundFile& b) {
  // Exact equality of boundaries, name, data and status. A cleaned file counts as given back only
  // if the cleaned tape decodes it at exactly the same place with exactly the same contents.
  return a.format == b.format && a.start == b.start && a.end == b.end && a.name == b.name &&
         a.data == b.data && a.status == b.status;
}

// The cleaned files that the cleaned tape does not give back as they were.
std::vector<std::size_t> NotGivenBack(const std::vector<FoundFile>& files,
                                      const core::CleanPlan& plan,
                                      const std::vector<FoundFile>& decoded) {
  // A decoded file can match only one original, so two identical originals need two identical
  // decoded files. Matching is greedy, taking the first unmatched match.
  std::vector<bool> matched(decoded.size(), false);
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Only files the plan cleans are checked; the rest are written as measured and cannot change.
    if (!plan.Cleans(i)) continue;
    bool found = false;
    for (std::size_t j = 0; j < decoded.size() && !found; ++j) {
      if (!matched[j] && SameFile(files[i], decoded[j])) found = matched[j] = true;
    }
    if (!found) missing.push_back(i);
  }
  return missing;
}

std::string Shown(const FoundFile& file) {
  std::size_t length = file.name.size();
  while (length > 0 && (file.name[length - 1] == 0x20 || file.name[length - 1] == 0xA0)) --length;
  const std::string name =
      length == 0 ? std::string("(no name)")
                  : "\"" + FileStemForTapeName(std::span(file.name.data(), length)) + "\"";
  return fmt::format("{} {} at {}", file.format, name, FormatPosition(file.position_seconds));
}

class TapRun {
 public:
  TapRun(const TapOptions& options, core::TapeInput input)
      : m_options(options),
        m_input(std::move(input)),
        m_cancel(RunCancellation()),
        m_progress(ProgressBar::StderrIsTerminal(), 1.0) {
    m_conversion.clock_hz = options.clock_hz;
    m_conversion.audio = AudioOptions{options.channel, options.invert};
  }

  int Plain() {
    AtomicFile file(m_options.output, m_options.force ? Overwrite::Replace : Overwrite::Refuse);
    core::FileTapSink sink(file);
    const core::TapConversion done = Convert(core::CleanPlan{}, sink);
    if (done.cancelled) return Interrupted();
    file.Commit();
    Report(done);
    return k_exit_ok;
  }

  int Clean(const PluginPlace& place) {
    if (!place.root) {
      Error(place.NotFoundMessage());
      return k_exit_bad_input;
    }
    const std::vector<core::PluginChoice> chosen =
        core::ChoosePlugins(*place.root, m_options.formats);
    // Decoding and checking both run with one job.
    core::PluginLanes lanes(*place.root, chosen, 1);
    core::ExtractOptions decode_options;
    decode_options.speed = {m_options.speed.automatic, m_options.speed.factor};
    decode_options.audio = m_conversion.audio;
    decode_options.jobs = 1;
    DecodeSink decoded(m_options.verbosity);
    core::Extractor(lanes, decode_options).Run(std::span(&m_input, 1), decoded, m_cancel);
    if (m_cancel.cancelled()) return Interrupted();
    if (decoded.error()) {
      Error(*decoded.error());
      return k_exit_bad_input;
    }
    // A reference into `decoded`, which lives until Clean returns.
    const std::vector<FoundFile>& files = decoded.files();

    // The cleaned tape is read back at its own speed: its cleaned stretches are at the
    // formats' ideal lengths.
    core::ExtractOptions check_options;
    check_options.jobs = 1;
    core::Extractor checker(lanes, check_options);
    core::CleanPlan plan(files, m_options.clock_hz);
    std::set<std::size_t> left_out;
    std::vector<uint8_t> tap;
    core::TapConversion done;
    // Each round converts with the current plan and stops once the plan cleans nothing or the
    // check finds every cleaned file again. Otherwise the missing files are dropped and the round
    // repeats. After rounds 0, 1 and 2 have all failed, round 3 marks every file still in the plan
    // as left out and empties the plan. That pass converts the tape as measured and breaks at the
    // stretches() check, so the loop always ends.
    for (int round = 0;; ++round) {
      if (round == k_clean_rounds) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (plan.Cleans(i)) left_out.insert(i);
        }
        plan = core::CleanPlan{};
      }
      // A fresh sink each round, so that `tap` holds only the final pass.
      core::MemoryTapSink sink;
      done = Convert(plan, sink);
      if (done.cancelled) return Interrupted();
      tap = sink.Take();
      if (plan.stretches().empty()) break;
      // The check uses default options, so the speed settings given for the measured tape are not
      // applied to the cleaned one.
      const core::TapeResult check =
          checker.ExtractOne(core::TapeInput::Memory(tap, m_options.output_label), m_cancel);
      if (m_cancel.cancelled()) return Interrupted();
      const std::vector<std::size_t> missing = NotGivenBack(files, plan, check.files);
      if (missing.empty()) break;
      for (const std::size_t file : missing) {
        plan.Drop(file);
        left_out.insert(file);
      }
    }
    // Written only after the loop, so nothing reaches the output from an interrupted or rejected
    // round.
    WriteFileAtomically(m_options.output, tap,
                        m_options.force ? Overwrite::Replace : Overwrite::Refuse);
    Report(done);
    ReportCleaning(files, plan, left_out, done);
    return k_exit_ok;
  }

 private:
  core::TapConversion Convert(const core::CleanPlan& plan, core::TapSink& sink) {
    // A copy, so that the progress callback set here does not stay in m_conversion.
    core::TapConversionOptions options = m_conversion;
    options.progress = [this](double seconds) {
      // m_tape_seconds comes from the previous conversion and is 0 before the first one, so the
      // bar can appear only from a run's second conversion on.
      if (m_tape_seconds >= k_progress_min_seconds) {
        m_progress.Update(m_options.input_label, seconds / m_tape_seconds);
      }
    };
    core::TapConversion done = core::ConvertToTap(m_input, options, plan, sink, m_cancel);
    m_progress.Clear();
    m_tape_seconds = done.seconds;
    for (const std::string& warning : done.info.warnings) {
      // Each round converts the same tape again, and m_warned keeps each distinct warning to a
      // single print.
      if (m_options.verbosity != Verbosity::Quiet && m_warned.insert(warning).second) {
        fmt::print(stderr, "nastro: warning: {}\n", warning);
      }
    }
    return done;
  }

  int Interrupted() {
    m_progress.Clear();
    fmt::print(stderr, "nastro: interrupted; {} was not written\n", m_options.output_label);
    return k_exit_interrupted;
  }

  void Report(const core::TapConversion& done) const {
    if (m_options.verbosity == Verbosity::Quiet) return;
    fmt::print("{}: {} pulses, {} of tape, TAP version 1 at {}\n", m_options.output_label,
               done.pulses, FormatPosition(done.seconds), ClockName(m_options.clock_hz));
  }

  void ReportCleaning(const std::vector<FoundFile>& files, const core::CleanPlan& plan,
                      const std::set<std::size_t>& left_out,
                      const core::TapConversion& done) const {
    if (m_options.verbosity == Verbosity::Quiet) return;
    std::size_t cleaned = 0;
    // Counts the files the final plan still cleans, after all drops and any fallback to an empty
    // plan.
    for (std::size_t i = 0; i < files.size(); ++i) cleaned += plan.Cleans(i) ? 1U : 0U;
    // Guards against dividing by zero on an empty conversion.
    const double share = done.pulses == 0 ? 0.0
                                          : 100.0 * static_cast<double>(done.rewritten) /
                                                static_cast<double>(done.pulses);
    fmt::print(
        "cleaned {} of {} file{} found ({:.0f}% of the pulses at their format's ideal "
        "lengths){}\n",
        cleaned, files.size(), files.size() == 1 ? "" : "s", share,
        cleaned == 0 ? "" : "; each decodes as before");
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (plan.Cleans(i)) continue;
      const FoundFile& file = files[i];
      // Reasons are checked in order: left out after failing the check, then damaged, then a known
      // format, which is taken to mean an overlapping stretch. Anything else falls back to an
      // unknown format.
      std::string why = "not a format nastro knows";
      if (left_out.contains(i)) {
        why = "its cleaned pulses did not decode the same";
      } else if (IsDamaged(file.status)) {
        why = StatusText(file.status);
      } else if (FindFormatByName(file.format) != nullptr) {
        why = "its stretch overlaps another file's";
      }
      fmt::print("kept as measured: {} ({})\n", Shown(file), why);
    }
  }

  const TapOptions& m_options;
  core::TapeInput m_input;
  core::Cancellation& m_cancel;
  core::TapConversionOptions m_conversion;
  ProgressBar m_progress;
  double m_tape_seconds = 0;
  std::set<std::string> m_warned;
};

}  // namespace

int RunTap(const TapOptions& options, const PluginPlace& place) {
  std::error_code error;
  // symlink_status also sees a dangling link as existing. With the error_code form a failed query
  // reports file_type::none, which is not not_found, so the output is refused then as well.
  if (!options.force && std::filesystem::symlink_status(options.output, error).type() !=
                            std::filesystem::file_type::not_found) {
    Error(OutputMessage(options.output_label, "already exists (use --force to overwrite)"));
    return k_exit_bad_input;
  }
  try {
    // A plain conversion reads standard input as it arrives; --clean reads the tape twice
    // (the plug-ins, then the pulses), so it holds the tape in memory.
    core::TapeInput input =
        !options.input.empty() ? core::TapeInput::File(options.input, options.input_label)
        : options.clean ? core::TapeInput::Memory(ReadStandardInput(), k_standard_input_label)
                        : StandardInputTape();
    if (InterruptSignalled()) return k_exit_interrupted;
    TapRun run(options, std::move(input));
    return options.clean ? run.Clean(place) : run.Plain();
  } catch (const core::TapTooLong& failure) {
    Error(OutputMessage(options.output_label, failure.what()));
    return k_exit_bad_input;
  } catch (const std::exception& failure) {
    Error(failure.what());
    return k_exit_bad_input;
  }
}

}  // namespace nastro::cli
