#include "extract_command.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "error_report.h"
#include "exit_codes.h"
#include "extract_inputs.h"
#include "extractor.h"
#include "file_report.h"
#include "image_output.h"
#include "plugin_choice.h"
#include "plugin_lanes.h"
#include "program_output.h"
#include "progress_bar.h"
#include "run_names.h"
#include "standard_output.h"

namespace nastro::cli {
namespace {

// Runs shorter than this (a tape of under a minute, a handful of tapes) finish before a
// progress bar would be worth drawing.
constexpr double k_progress_min_seconds = 60;
constexpr std::size_t k_progress_min_tapes = 20;

// Where each tape's files go.
struct Layout {
  // Over every tape gathered, skipped ones too, so that a tape's folder keeps its name
  // from one run to the next.
  core::RunNames names;
  std::vector<std::size_t> gathered;  // each input's place among the tapes gathered
};

// What the run came to, for the summary.
struct Totals {
  std::size_t tapes_read = 0;
  std::size_t files = 0;
  std::size_t damaged = 0;
  std::size_t nothing_found = 0;
  std::size_t unreadable = 0;
  std::size_t skipped = 0;
  std::size_t not_written = 0;  // their files were there already
};

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string Dump(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Writes and reports each tape's files as the core hands them over, in the user's order.
class CommandSink final : public core::EventSink {
 public:
  CommandSink(const ExtractOptions& options, Layout layout, core::ImageOutput* image)
      : m_options(options),
        m_layout(std::move(layout)),
        m_image(image),
        m_output(options.output_dir, options.force ? Overwrite::Replace : Overwrite::Refuse),
        m_progress(ProgressBar::StderrIsTerminal(), 1.0),
        m_max_writing(2 * std::max<std::size_t>(1, options.jobs != 0
                                                       ? options.jobs
                                                       : std::thread::hardware_concurrency())) {}

  void OnProgress(const core::Progress& progress) override {
    Drain(false);
    if (m_options.live_status != nullptr) {
      ShowLiveStatus(*m_options.live_status);
      return;
    }
    if (progress.seconds_of_tape < k_progress_min_seconds &&
        progress.tapes_total < k_progress_min_tapes && !m_progress_shown) {
      return;
    }
    m_progress_shown = true;
    m_progress.Update(progress.current, progress.fraction);
  }

  // Clears the progress bar or the live meter, for a line of its own.
  void ClearStatus() {
    m_progress.Clear();
    m_live_meter.Clear();
  }

  void ShowLiveStatus(LiveStatus& status) {
    if (!m_options.json) {
      for (const std::string& note : status.TakeNotes()) {
        if (m_options.verbosity == Verbosity::Quiet) continue;
        ClearStatus();
        fmt::print(stderr, "nastro: {}\n", note);
      }
    }
    if (m_options.json) {
      for (const std::string& event : status.TakeEvents()) Report(event);
      if (!m_report_lost && std::fflush(stdout) != 0) m_report_lost = errno;
    } else if (m_options.verbosity != Verbosity::Quiet) {
      m_live_meter.Show(status.Line());
    }
  }

  void OnWarning(std::size_t /*tape*/, const std::string& text) override {
    if (m_options.verbosity == Verbosity::Quiet) return;
    ClearStatus();
    fmt::print(stderr, "nastro: warning: {}\n", text);
  }

  void OnFile(const core::TapeResult& /*tape*/, FoundFile& file) override {
    if (m_options.on_file) m_options.on_file(file);
    m_files.push_back(std::move(file));
  }

  // A tape on standard input has its files written and reported as they become final,
  // where they go into the output folder itself (a tape's own folder appears whole, at
  // the end).
  [[nodiscard]] bool TakesLiveFiles() const override {
    return !m_layout.names.folder_per_tape() && !m_options.image_only;
  }

  void OnLiveFile(std::size_t tape, const std::string& label, FoundFile& file) override {
    ClearStatus();
    if (m_options.on_file) m_options.on_file(file);
    LiveTally& tally = m_live[tape];
    const std::size_t gathered = m_layout.gathered[tape];
    const std::string name = m_layout.names.NameFile(gathered, file, ++tally.files);
    std::vector<std::string> failures;
    std::string failure;
    try {
      m_output.WriteTape(std::span(&file, 1), std::span(&name, 1), &failures);
      if (!failures.empty()) failure = InUserTerms(failures.front());
    } catch (const core::NamesTaken& taken) {
      failure = OutputMessage(
          Shown(taken.taken().front().lexically_relative(m_options.output_dir).string()),
          "already exists (use --force to overwrite)");
    } catch (const std::runtime_error& error) {
      failure = InUserTerms(error.what());
    }
    const std::string shown = failure.empty() ? Shown(m_layout.names.PathOf(gathered, name)) : "";
    const ReportedFile reported{file, label, shown};
    if (!failure.empty()) {
      Error(failure);
      m_output_failed = true;
      ++tally.unwritten;
    }
    if (m_options.json) {
      std::string record = JsonFileRecord(reported);
      if (!failure.empty()) {
        record.pop_back();
        record.pop_back();
        record += R"(,"error":)" + nlohmann::json(failure).dump() + "}\n";
      }
      Report(record);
    } else if (m_options.verbosity != Verbosity::Quiet) {
      const std::array<FoundFile, 0> none{};
      Report(TextLine(reported, ColumnsFor(none)) +
             (m_options.verbosity == Verbosity::Verbose ? VerboseLines(reported) : ""));
    }
    tally.damaged += IsDamaged(file.status) ? 1U : 0U;
    if (m_image != nullptr) m_image->Add(file);
    if (!m_report_lost && std::fflush(stdout) != 0) m_report_lost = errno;
  }

  // Tapes are reported in the order given, each once its files are written. With a folder
  // per tape the folders are written on threads of their own, several at once: each ends
  // in fsyncs, which one thread would otherwise wait out one after another.
  void OnTapeDone(const core::TapeResult& result) override {
    ClearStatus();
    if (result.error) {
      Error(*result.error);
      ++m_totals.unreadable;
    }
    Done& done = m_done.emplace_back();
    done.result.index = result.index;
    done.result.label = result.label;
    done.result.info = result.info;
    done.result.misdetections = result.misdetections;
    done.result.loader = result.loader;
    done.result.error = result.error;
    done.result.cancelled = result.cancelled;
    done.result.duration_seconds = result.duration_seconds;
    done.result.pulses = result.pulses;
    done.files = std::exchange(m_files, {});
    if (const auto live = m_live.find(result.index); live != m_live.end()) {
      done.live = live->second;
      m_live.erase(live);
    }
    if (!result.info) {
      done.status = "unreadable";
    } else if (m_layout.names.folder_per_tape() && result.cancelled && !m_options.image_only) {
      // A tape cut short would leave a folder that a re-run takes for a finished one.
      done.status = "interrupted";
    } else {
      done.status = result.cancelled ? "interrupted" : "read";
      done.with_files = true;
      StartWriting(done);
    }
    Drain(false);
    while (m_done.size() > m_max_writing) Drain(true, 1);
  }

  // Waits for every tape still being written and reports it.
  void Finish() { Drain(true); }

  // Inputs that were not read: skipped ones, and those with no tape to read.
  void Skipped(const std::string& label, const std::string& folder_shown) {
    ++m_totals.skipped;
    m_skipped.emplace_back(label, folder_shown);
    if (m_options.json) {
      Report(Dump(
          {{"type", "tape"}, {"tape", label}, {"status", "skipped"}, {"output", folder_shown}}));
    }
  }
  void Unreadable(const std::string& problem) {
    Error(problem);
    ++m_totals.unreadable;
  }

  void ImageWritten(const core::ImageOutput& image) {
    if (m_options.json) {
      Report(Dump({{"type", "image"},
                   {"path", m_options.image_label},
                   {"format", core::ImageKindName(image.kind())},
                   {"files", image.files()}}));
    } else if (m_options.verbosity != Verbosity::Quiet) {
      Report(fmt::format("{}: {} image, {}\n", m_options.image_label,
                         core::ImageKindName(image.kind()),
                         Plural(image.files(), "file", "files")));
    }
  }
  void ImageFailed(const std::string& message) {
    Error(message);
    m_output_failed = true;
  }

  // `several`: the run was over more than one input, so the totals say something.
  void PrintSummary(bool several) {
    if (m_options.json) {
      if (several) {
        Report(Dump({{"type", "summary"},
                     {"tapes_read", m_totals.tapes_read},
                     {"files", m_totals.files},
                     {"damaged", m_totals.damaged},
                     {"nothing_found", m_totals.nothing_found},
                     {"unreadable", m_totals.unreadable},
                     {"skipped", m_totals.skipped},
                     {"not_written", m_totals.not_written}}));
      }
    } else if (m_options.verbosity != Verbosity::Quiet) {
      for (const Summary& tape : m_summaries) {
        if (tape.existing != 0) {
          Report(fmt::format("{}: not written, {} there already\n", tape.label,
                             Plural(tape.existing, "of its files is", "of its files are")));
        } else if (tape.only_boot) {
          Report(fmt::format("{}: {} (only its boot was read: {})\n", tape.label,
                             core::NothingFoundSentence(*tape.loader),
                             Plural(tape.files, "file", "files")));
        } else if (tape.files == 0) {
          Report(fmt::format("{}: no files found (nastro info shows what its pulses suit)\n",
                             tape.label));
        } else {
          Report(fmt::format(
              "{}: {}, {} damaged{}{}\n", tape.label, Plural(tape.files, "file", "files"),
              tape.damaged,
              tape.unwritten == 0 ? std::string() : fmt::format(", {} not written", tape.unwritten),
              tape.loader && m_options.verbosity == Verbosity::Verbose
                  ? fmt::format(", loader {}", tape.loader->name)
                  : std::string()));
        }
      }
      if (!several) {
        for (const auto& [label, folder] : m_skipped) {
          Report(fmt::format("{}: skipped, {} exists\n", label, folder));
        }
      } else {
        std::string line = fmt::format(
            "total: {} read, {} found, {} damaged, {} with nothing found, {}",
            Plural(m_totals.tapes_read, "tape", "tapes"), Plural(m_totals.files, "file", "files"),
            m_totals.damaged, Plural(m_totals.nothing_found, "tape", "tapes"),
            Plural(m_totals.unreadable, "unreadable input", "unreadable inputs"));
        if (m_totals.skipped != 0) {
          line += fmt::format(", {} skipped (their folders exist)", m_totals.skipped);
        }
        if (m_totals.not_written != 0) {
          line += fmt::format(", {} not written (their files exist)", m_totals.not_written);
        }
        Report(line + "\n");
      }
    }
    if (m_totals.not_written != 0) {
      const std::string tapes =
          Plural(m_totals.not_written, "tape not written, its", "tapes not written, their");
      Error(m_layout.names.folder_per_tape()
                ? fmt::format("{} files exist: --skip-existing passes over tapes whose folders "
                              "exist, --force overwrites",
                              tapes)
                : fmt::format("{} files exist (use --force to overwrite)", tapes));
    }
    if (m_report_lost == 0) m_report_lost = StandardOutputLoss();
    if (m_report_lost != 0) {
      ReportLostStandardOutput(m_report_lost, "the report is incomplete (the files were written)");
    }
  }

  [[nodiscard]] int ExitCode(bool interrupted) const {
    if (m_output_failed || m_report_lost != 0 || m_totals.not_written != 0) {
      return k_exit_bad_input;
    }
    if (interrupted) return k_exit_interrupted;
    if (m_totals.unreadable != 0) return k_exit_bad_input;
    if (m_totals.nothing_found != 0) return k_exit_nothing_found;
    return m_totals.damaged != 0 ? k_exit_damaged : k_exit_ok;
  }

 private:
  struct Summary {
    std::string label;
    std::size_t files = 0;
    std::size_t damaged = 0;
    std::size_t existing = 0;   // files there already: the tape was not written
    std::size_t unwritten = 0;  // found, but could not be written
    std::optional<core::TapeLoader> loader;
    // Nothing but the boot of a loader was found: the tape counts as one with nothing found.
    bool only_boot = false;
  };

  [[nodiscard]] Overwrite OverwriteChoice() const {
    return m_options.force ? Overwrite::Replace : Overwrite::Refuse;
  }

  // The output folder as the user named it, joined with `name`.
  [[nodiscard]] std::string Shown(const std::string& name) const {
    const std::filesystem::path shown = m_options.output_label.empty()
                                            ? std::filesystem::path(name)
                                            : std::filesystem::path(m_options.output_label) / name;
    return shown.lexically_normal().string();
  }

  // A live tape's files written and reported before it ended.
  struct LiveTally {
    std::size_t files = 0;
    std::size_t damaged = 0;
    std::size_t unwritten = 0;
  };

  // A tape handed over by the core, reported once its files are written.
  struct Done {
    LiveTally live;
    core::TapeResult result;  // without its files and pulses
    std::vector<FoundFile> files;
    std::string_view status;  // for the tape record; empty: nothing to report
    bool with_files = false;  // its files are reported (written, or on the image only)
    std::string folder_shown;
    std::vector<std::string> names;     // each file's name in its folder
    std::vector<std::string> shown;     // where each file went, as the user would name it
    std::vector<std::string> existing;  // files there already, as the user would name them
    // Per file, why it could not be written ("" where it was); filled while writing.
    std::vector<std::string> failures;
    std::future<void> written;  // from a writing thread
  };

  // Where each of the tape's files went, as the user would name it.
  void ShowWritten(Done& done) const {
    const std::size_t tape = m_layout.gathered[done.result.index];
    done.shown.clear();
    for (const std::string& name : done.names) {
      done.shown.push_back(Shown(m_layout.names.PathOf(tape, name)));
    }
  }

  void StartWriting(Done& done) {
    if (m_options.image_only) {
      done.shown.assign(done.files.size(), m_options.image_label);
      return;
    }
    const std::size_t tape = m_layout.gathered[done.result.index];
    done.names = m_layout.names.NameFiles(tape, done.files, done.live.files + 1);
    try {
      if (!m_layout.names.folder_per_tape()) {
        m_output.WriteTape(done.files, done.names, &done.failures);
        ShowWritten(done);
        return;
      }
      const std::string folder = m_layout.names.Folder(tape);
      done.folder_shown = Shown(folder);
      const std::filesystem::path path = m_options.output_dir / folder;
      if (!m_wrote_once) {
        // The first on this thread: it makes the output folder, and the atomic writer reads
        // the umask (which means setting it) before any other thread creates a file.
        m_wrote_once = true;
        core::WriteTapeFolder(path, done.files, done.names, OverwriteChoice(), &done.failures);
        ShowWritten(done);
        return;
      }
      done.written = std::async(std::launch::async, [path, &done, overwrite = OverwriteChoice()] {
        core::WriteTapeFolder(path, done.files, done.names, overwrite, &done.failures);
      });
    } catch (const core::NamesTaken& taken) {
      Clashed(done, taken);
    } catch (const std::runtime_error& error) {
      Failed(done, error.what());
    }
  }

  // Files of the tape that are there already: each is named, the tape is not written and
  // the run goes on with the others.
  void Clashed(Done& done, const core::NamesTaken& taken) {
    for (const std::filesystem::path& path : taken.taken()) {
      done.existing.push_back(Shown(path.lexically_relative(m_options.output_dir).string()));
      Error(OutputMessage(done.existing.back(), "already exists"));
    }
    done.status = "not written";
    done.with_files = false;
  }

  // None of the tape's files could be written (a folder that cannot be made, say): said,
  // and the run goes on with the other tapes.
  void Failed(Done& done, const std::string& problem) {
    const std::string message = InUserTerms(problem);
    Error(message);
    m_output_failed = true;
    done.status = "not written";
    done.with_files = false;
    if (!done.result.error) done.result.error = message;
  }

  // An output error's message with the output folder as the user named it.
  [[nodiscard]] std::string InUserTerms(std::string message) const {
    const std::string folder = m_options.output_dir.string() + "/";
    if (!message.starts_with(folder)) return message;
    const std::size_t end = message.find(": ", folder.size());
    if (end == std::string::npos) return message;
    return Shown(message.substr(folder.size(), end - folder.size())) + message.substr(end);
  }

  // Reports the tapes at the front whose files are written: all of them when `wait`, up to
  // `most` tapes.
  void Drain(bool wait, std::size_t most = SIZE_MAX) {
    for (std::size_t reported = 0; !m_done.empty() && reported < most; ++reported) {
      Done& done = m_done.front();
      if (done.written.valid()) {
        if (!wait && done.written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          return;
        }
        try {
          done.written.get();
          ShowWritten(done);
        } catch (const core::NamesTaken& taken) {
          Clashed(done, taken);
        } catch (const std::exception& error) {
          Failed(done, error.what());
        }
      }
      ReportDone(done);
      m_done.pop_front();
    }
  }

  void ReportDone(const Done& done) {
    const core::TapeResult& result = done.result;
    if (done.status.empty()) return;
    if (!done.existing.empty()) {
      // Still on the image: it is an output of its own.
      if (m_image != nullptr) {
        for (const FoundFile& file : done.files) m_image->Add(file);
      }
      ReportTape(result.label, done.status, result, done.folder_shown, 0, 0, done.existing);
      ++m_totals.not_written;
      m_summaries.push_back({result.label, 0, 0, done.existing.size(), 0, std::nullopt, false});
      return;
    }
    if (!done.with_files) {
      ReportTape(result.label, done.status, result, {}, 0, 0);
      return;
    }
    const std::vector<FoundFile>& files = done.files;
    if (m_options.json) {
      // Claims that were judged not to be files: not written, but tools may want them.
      for (const core::Misdetection& rejected : result.misdetections) {
        const ReportedFile reported{rejected.file, result.label, ""};
        const std::string line = JsonLine(reported);
        std::string record = R"({"type":"misdetection","misdetection":)";
        record += nlohmann::json(rejected.reason).dump();
        record += ',';
        record += line.substr(1);
        Report(record);
      }
    }
    std::size_t damaged = 0;
    const TextColumns columns = ColumnsFor(files);
    std::size_t unwritten = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string failure =
          i < done.failures.size() ? InUserTerms(done.failures[i]) : std::string();
      const ReportedFile reported{files[i], result.label, failure.empty() ? done.shown[i] : ""};
      if (!failure.empty()) {
        // Said in tape order, beside the files that were written.
        ClearStatus();
        Error(failure);
        m_output_failed = true;
        ++unwritten;
      }
      if (m_options.json) {
        std::string record = JsonFileRecord(reported);
        if (!failure.empty()) {
          record.pop_back();  // the closing brace and newline go back on after the error
          record.pop_back();
          record += R"(,"error":)" + nlohmann::json(failure).dump() + "}\n";
        }
        Report(record);
      } else if (m_options.verbosity != Verbosity::Quiet) {
        Report(TextLine(reported, columns) +
               (m_options.verbosity == Verbosity::Verbose ? VerboseLines(reported) : ""));
      }
      damaged += IsDamaged(files[i].status) ? 1U : 0U;
      if (m_image != nullptr) m_image->Add(files[i]);
    }
    const std::size_t all_files = files.size() + done.live.files;
    damaged += done.live.damaged;
    unwritten += done.live.unwritten;
    const bool only_boot = result.loader && result.loader->only_boot;
    ReportTape(result.label, done.status, result, done.folder_shown, all_files, damaged, {},
               only_boot);
    if (!m_report_lost && std::fflush(stdout) != 0) m_report_lost = errno;
    ++m_totals.tapes_read;
    m_totals.files += all_files;
    m_totals.damaged += damaged;
    m_totals.nothing_found += (all_files == 0 || only_boot) && !result.error ? 1U : 0U;
    m_summaries.push_back(
        {result.label, all_files, damaged, 0, unwritten, result.loader, only_boot});
  }

  void ReportTape(const std::string& label, std::string_view status, const core::TapeResult& result,
                  const std::string& folder_shown, std::size_t files, std::size_t damaged,
                  const std::vector<std::string>& existing = {}, bool only_boot = false) {
    if (!m_options.json) return;
    nlohmann::ordered_json record = {{"type", "tape"}, {"tape", label}, {"status", status}};
    if (result.info) {
      record["container"] = result.info->container;
      record["duration"] = std::round(result.duration_seconds * 1000) / 1000;
      record["pulses"] = result.pulses;
    }
    record["files"] = files;
    record["damaged"] = damaged;
    record["output"] = folder_shown;
    if (!existing.empty()) record["existing"] = existing;
    if (result.error) record["error"] = *result.error;
    record["loader"] = result.loader ? nlohmann::ordered_json(result.loader->name) : nullptr;
    if (result.loader && only_boot) {
      record["note"] = core::NothingFoundSentence(*result.loader);
    }
    Report(Dump(record));
  }

  // Writes to standard output; a reader that went away or a full disk loses the report
  // but not the files, and the run says so at the end.
  void Report(const std::string& text) {
    if (m_report_lost != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) m_report_lost = errno;
  }

  const ExtractOptions& m_options;
  Layout m_layout;
  core::ImageOutput* m_image;
  core::ProgramOutput m_output;
  ProgressBar m_progress;
  ProgressBar m_live_meter{ProgressBar::StderrIsTerminal(), 1.0};
  bool m_progress_shown = false;
  std::vector<FoundFile> m_files;
  std::vector<Summary> m_summaries;
  std::vector<std::pair<std::string, std::string>> m_skipped;  // label, folder
  Totals m_totals;
  bool m_output_failed = false;
  int m_report_lost = 0;                    // errno of the failed write to standard output
  std::deque<Done> m_done;                  // handed over, not yet reported; references stay valid
  std::map<std::size_t, LiveTally> m_live;  // by tape, until the tape is done
  std::size_t m_max_writing;
  bool m_wrote_once = false;
};

// A choice of flags that cannot work together, or nullopt.
std::optional<std::string> UsageProblem(const ExtractOptions& options) {
  if (options.image_only && !options.image) return "--image-only needs --image FILE.d64|.t64";
  if (options.skip_existing && options.flat) {
    return "--skip-existing needs a folder per tape; it cannot go with --flat";
  }
  if (options.skip_existing && options.image_only) {
    return "--skip-existing looks for the tapes' folders, which --image-only does not write";
  }
  if (options.image && !core::ImageKindFor(*options.image)) {
    return fmt::format("--image {}: the name must end in .d64 (a disk) or .t64 (a tape)",
                       options.image_label);
  }
  std::size_t from_stdin = 0;
  for (const auto& tape : options.tapes) from_stdin += tape.empty() ? 1U : 0U;
  if (from_stdin > 1) return "- (standard input) can be read only once";
  return std::nullopt;
}

}  // namespace

int RunExtract(const ExtractOptions& options, const PluginPlace& place) {
  if (const auto problem = UsageProblem(options)) {
    Error(*problem);
    return k_exit_bad_input;
  }
  const Overwrite overwrite = options.force ? Overwrite::Replace : Overwrite::Refuse;
  if (options.image && overwrite == Overwrite::Refuse) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(*options.image, error))) {
      Error(OutputMessage(options.image_label, "already exists (use --force to overwrite)"));
      return k_exit_bad_input;
    }
  }
  if (!place.root) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }

  GatheredTapes gathered = GatherTapes(options.tapes, options.tape_labels);
  if (options.live_input) {
    gathered.inputs.push_back(*options.live_input);
    gathered.files.push_back(options.live_file);
  }
  const bool per_tape = !options.flat && (options.skip_existing || gathered.from_folder ||
                                          gathered.inputs.size() + gathered.problems.size() > 1);
  Layout layout{core::RunNames(gathered.files, per_tape), {}};
  std::vector<core::TapeInput> inputs;
  std::vector<std::pair<std::string, std::string>> skipped;  // label, folder
  for (std::size_t i = 0; i < gathered.inputs.size(); ++i) {
    std::error_code error;
    if (options.skip_existing && std::filesystem::exists(std::filesystem::symlink_status(
                                     options.output_dir / layout.names.Folder(i), error))) {
      skipped.emplace_back(gathered.inputs[i].label, layout.names.Folder(i));
      continue;
    }
    inputs.push_back(std::move(gathered.inputs[i]));
    layout.gathered.push_back(i);
  }
  const bool several =
      gathered.from_folder || gathered.inputs.size() + gathered.problems.size() > 1;

  std::optional<core::PluginLanes> lanes;
  try {
    const std::vector<core::PluginChoice> chosen =
        core::ChoosePlugins(*place.root, options.formats);
    lanes.emplace(*place.root, chosen,
                  options.jobs == 0 ? std::max<std::size_t>(1, inputs.size()) : options.jobs);
  } catch (const std::exception& error) {
    Error(error.what());
    return k_exit_bad_input;
  }

  core::ExtractOptions core_options;
  core_options.speed = {options.speed.automatic, options.speed.factor};
  core_options.audio = AudioOptions{options.channel, options.invert};
  core_options.jobs = options.jobs;

  std::optional<core::ImageOutput> image;
  if (options.image) image.emplace(*options.image, *core::ImageKindFor(*options.image));

  const core::Cancellation& cancel =
      options.cancel != nullptr ? *options.cancel : RunCancellation();
  const bool folder_per_tape = per_tape && !options.image_only;
  CommandSink sink(options, std::move(layout), image ? &*image : nullptr);
  for (const std::string& problem : gathered.problems) sink.Unreadable(problem);
  for (const auto& [label, folder] : skipped) {
    const std::filesystem::path shown = options.output_label.empty()
                                            ? std::filesystem::path(folder)
                                            : std::filesystem::path(options.output_label) / folder;
    sink.Skipped(label, shown.lexically_normal().string());
  }
  core::Extractor extractor(*lanes, core_options);
  extractor.Run(inputs, sink, cancel);
  sink.Finish();
  if (image) {
    try {
      image->Write(overwrite);
      sink.ImageWritten(*image);
    } catch (const std::runtime_error& error) {
      sink.ImageFailed(error.what());
    }
  }
  sink.PrintSummary(several);
  const bool interrupted = cancel.cancelled();
  if (interrupted) {
    fmt::print(stderr, "nastro: interrupted; {}\n",
               folder_per_tape ? "the tapes read to the end were written"
                               : "the files found so far were written");
  }
  return sink.ExitCode(interrupted);
}

}  // namespace nastro::cli
