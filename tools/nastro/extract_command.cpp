#include "extract_command.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "extractor.h"
#include "file_report.h"
#include "plugin_choice.h"
#include "plugin_lanes.h"
#include "program_output.h"
#include "progress_bar.h"

namespace nastro::cli {
namespace {

constexpr int k_exit_clean = 0;
constexpr int k_exit_damaged = 1;
constexpr int k_exit_bad_input = 2;

// Tapes shorter than this finish before a progress bar would be worth drawing.
constexpr double k_progress_min_seconds = 60;

void Error(const std::string& message) {
  fmt::print(stderr, "nastro: {}\n", message);
}

// Writes and reports each tape's files as the core hands them over, in the user's order.
class CommandSink final : public core::EventSink {
 public:
  CommandSink(const ExtractOptions& options, core::Cancellation& cancel)
      : m_options(options),
        m_cancel(cancel),
        m_output(options.output_dir, options.force ? Overwrite::Replace : Overwrite::Refuse),
        m_progress(ProgressBar::StderrIsTerminal(), 1.0) {}

  void OnProgress(const core::Progress& progress) override {
    if (progress.seconds_of_tape < k_progress_min_seconds && !m_progress_shown) return;
    m_progress_shown = true;
    m_progress.Update(progress.current, progress.fraction);
  }

  void OnWarning(std::size_t /*tape*/, const std::string& text) override {
    m_progress.Clear();
    fmt::print(stderr, "nastro: warning: {}\n", text);
  }

  void OnFile(const core::TapeResult& /*tape*/, FoundFile& file) override {
    m_files.push_back(std::move(file));
  }

  void OnTapeDone(const core::TapeResult& result) override {
    m_progress.Clear();
    std::vector<FoundFile> files = std::exchange(m_files, {});
    if (result.error) {
      Error(*result.error);
      m_read_failed = true;
    }
    if (m_output_failed) return;
    std::vector<std::string> names;
    try {
      names = m_output.WriteTape(files);
    } catch (const std::runtime_error& error) {
      Error(error.what());
      m_output_failed = true;
      m_cancel.Cancel();
      return;
    }
    std::size_t damaged = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::filesystem::path shown =
          m_options.output_label.empty() ? std::filesystem::path(names[i])
                                         : std::filesystem::path(m_options.output_label) / names[i];
      const ReportedFile reported{files[i], result.label, shown.lexically_normal().string()};
      Report(m_options.json ? JsonLine(reported) : TextBlock(reported));
      damaged += IsDamaged(files[i].status) ? 1U : 0U;
    }
    if (!m_report_lost && std::fflush(stdout) != 0) m_report_lost = errno;
    m_damaged = m_damaged || damaged > 0;
    if (result.info) m_summaries.push_back({result.label, files.size(), damaged});
  }

  void PrintSummary() {
    if (!m_options.json) {
      for (const Summary& tape : m_summaries) {
        if (tape.files == 0) {
          Report(fmt::format("{}: no files found\n", tape.label));
        } else {
          Report(fmt::format("{}: {} file{}, {} damaged\n", tape.label, tape.files,
                             tape.files == 1 ? "" : "s", tape.damaged));
        }
      }
    }
    if (!m_report_lost && std::fflush(stdout) != 0) m_report_lost = errno;
    if (m_report_lost != 0) {
      Error(fmt::format("standard output: {}; the report is incomplete (the files were written)",
                        std::generic_category().message(m_report_lost)));
    }
  }

  [[nodiscard]] int ExitCode(bool interrupted) const {
    if (m_output_failed || m_report_lost != 0) return k_exit_bad_input;
    if (interrupted) return k_exit_interrupted;
    if (m_read_failed) return k_exit_bad_input;
    return m_damaged ? k_exit_damaged : k_exit_clean;
  }

 private:
  struct Summary {
    std::string label;
    std::size_t files = 0;
    std::size_t damaged = 0;
  };

  const ExtractOptions& m_options;
  core::Cancellation& m_cancel;
  core::ProgramOutput m_output;
  ProgressBar m_progress;
  bool m_progress_shown = false;
  std::vector<FoundFile> m_files;
  std::vector<Summary> m_summaries;
  // Writes to standard output; a reader that went away or a full disk loses the report
  // but not the files, and the run says so at the end.
  void Report(const std::string& text) {
    if (m_report_lost != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) m_report_lost = errno;
  }

  bool m_read_failed = false;
  bool m_output_failed = false;
  int m_report_lost = 0;  // errno of the failed write to standard output
  bool m_damaged = false;
};

}  // namespace

std::optional<SpeedChoice> ParseSpeed(std::string_view text) {
  if (text == "auto") return SpeedChoice{true, 1.0};
  double factor = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(factor) ||
      factor < k_min_speed || factor > k_max_speed) {
    return std::nullopt;
  }
  return SpeedChoice{false, factor};
}

int RunExtract(const ExtractOptions& options, const PluginPlace& place) {
  if (!place.root) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }
  std::optional<core::PluginLanes> lanes;
  try {
    const std::vector<core::PluginChoice> chosen =
        core::ChoosePlugins(*place.root, options.formats);
    lanes.emplace(*place.root, chosen, options.jobs == 0 ? options.tapes.size() : options.jobs);
  } catch (const std::exception& error) {
    Error(error.what());
    return k_exit_bad_input;
  }

  core::ExtractOptions core_options;
  core_options.speed = {options.speed.automatic, options.speed.factor};
  core_options.audio = AudioOptions{options.channel, options.invert};
  core_options.jobs = options.jobs;
  std::vector<core::TapeInput> inputs;
  for (std::size_t i = 0; i < options.tapes.size(); ++i) {
    inputs.push_back(core::TapeInput::File(options.tapes[i], options.tape_labels[i]));
  }

  core::Cancellation& cancel = RunCancellation();
  CommandSink sink(options, cancel);
  core::Extractor extractor(*lanes, core_options);
  extractor.Run(inputs, sink, cancel);
  sink.PrintSummary();
  const bool interrupted = InterruptSignalled();
  if (interrupted) {
    fmt::print(stderr, "nastro: interrupted; the files found so far were written\n");
  }
  return sink.ExitCode(interrupted);
}

}  // namespace nastro::cli
