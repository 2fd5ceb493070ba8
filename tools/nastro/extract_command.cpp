#include "extract_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "file_report.h"
#include "file_spool.h"
#include "output_names.h"
#include "output_writer.h"
#include "plugin_catalog.h"
#include "plugin_library.h"
#include "progress_bar.h"
#include "pulse_histogram.h"
#include "pulse_units.h"
#include "scaled_pulse_source.h"
#include "scanner.h"
#include "speed_analysis.h"
#include "tape_file.h"

namespace nastro::cli {
namespace {

constexpr int k_exit_clean = 0;
constexpr int k_exit_damaged = 1;
constexpr int k_exit_bad_input = 2;

// Tapes shorter than this finish before a progress bar would be worth drawing.
constexpr double k_progress_min_seconds = 60;

struct LoadedPlugin {
  PluginEntry entry;
  PluginLibrary library;
};

// A file found, its bytes set aside in the spool until it is written.
struct KeptFile {
  FoundFile file;
  FileSpool::Entry bytes;
};

struct TapeFiles {
  std::string label;
  std::vector<KeptFile> files;
};

void Error(const std::string& message) {
  fmt::print(stderr, "nastro: {}\n", message);
}

// The plug-ins the user chose, loaded. Errors for unknown formats; a plug-in that fails to
// load is an error only when it was asked for by name.
std::optional<std::vector<LoadedPlugin>> LoadChosenPlugins(const ExtractOptions& options,
                                                           const PluginPlace& place) {
  if (!place.root) {
    Error(place.NotFoundMessage());
    return std::nullopt;
  }
  const std::vector<PluginEntry> found = ListPlugins(*place.root);
  bool every = options.formats.empty();
  for (const std::string& format : options.formats) every = every || format == "auto";

  std::vector<PluginEntry> chosen;
  if (every) {
    chosen = found;
  } else {
    for (const std::string& format : options.formats) {
      const PluginEntry* entry = FindPluginForFormat(found, format);
      if (entry == nullptr) {
        std::string known;
        for (const PluginEntry& plugin : found)
          known += (known.empty() ? "" : ", ") + plugin.format;
        Error(fmt::format("unknown format '{}' (plug-ins found: {})", format,
                          known.empty() ? "none" : known));
        return std::nullopt;
      }
      if (FindPluginForFormat(chosen, format) == nullptr) chosen.push_back(*entry);
    }
  }

  std::vector<LoadedPlugin> loaded;
  for (const PluginEntry& entry : chosen) {
    try {
      loaded.push_back(LoadedPlugin{entry, PluginLibrary(entry.path)});
    } catch (const PluginLoadError& error) {
      if (!every) {
        Error(error.what());
        return std::nullopt;
      }
      fmt::print(stderr, "nastro: warning: skipping {}\n", error.what());
    }
  }
  if (loaded.empty()) {
    Error(place.NotFoundMessage());
    return std::nullopt;
  }
  return loaded;
}

class ExtractRun {
 public:
  ExtractRun(const ExtractOptions& options, std::vector<LoadedPlugin>& plugins)
      : m_options(options), m_plugins(plugins) {}

  int Run() {
    std::vector<TapeFile> tapes;
    bool unreadable = false;
    for (const auto& path : m_options.tapes) {
      try {
        tapes.push_back(TapeFile::Open(path, AudioOptions{m_options.channel, m_options.invert}));
        for (const std::string& warning : tapes.back().info().warnings) {
          fmt::print(stderr, "nastro: warning: {}\n", warning);
        }
      } catch (const std::exception& error) {
        Error(error.what());
        unreadable = true;
      }
    }
    if (unreadable) return k_exit_bad_input;

    double total_work = 0;
    for (const TapeFile& tape : tapes) total_work += tape.info().duration_seconds * Passes();
    ProgressBar progress(
        ProgressBar::StderrIsTerminal() && total_work / Passes() >= k_progress_min_seconds,
        total_work);
    m_progress = &progress;

    std::vector<TapeFiles> found;
    for (std::size_t i = 0; i < tapes.size() && !Interrupted(); ++i) {
      found.push_back(ScanOneTape(tapes[i], m_options.tape_labels[i]));
    }
    progress.Clear();
    m_progress = nullptr;

    if (!WriteAndReport(found)) return k_exit_bad_input;
    if (Interrupted()) {
      fmt::print(stderr, "nastro: interrupted; the files found so far were written\n");
      return k_exit_interrupted;
    }
    if (m_read_failed) return k_exit_bad_input;
    return m_damaged ? k_exit_damaged : k_exit_clean;
  }

 private:
  [[nodiscard]] double Passes() const {
    return static_cast<double>(m_plugins.size()) + (m_options.speed.automatic ? 1.0 : 0.0);
  }

  static bool Interrupted() { return InterruptFlag().load(std::memory_order_relaxed); }

  // Feeds progress from a tape's raw pulses, and ends the stream on Ctrl-C.
  ObservedPulseSource::Observer Observer(const std::string& label) {
    const double base = m_work_done;
    return [this, base, label](double units) {
      m_work_done = base + HostUnitsToSeconds(units);
      if (m_progress != nullptr) m_progress->Update(label, m_work_done);
      return !Interrupted();
    };
  }

  PulseHistogram Histogram(const TapeFile& tape, const std::string& label) {
    auto source = tape.OpenPulses();
    ObservedPulseSource observed(*source, Observer(label + ": measuring speed"));
    PulseHistogram histogram = BuildHistogram(observed);
    m_work_done = m_work_base + tape.info().duration_seconds;
    return histogram;
  }

  // A message on stderr while the progress bar may be on screen.
  void Note(const std::string& message) {
    if (m_progress != nullptr) m_progress->Clear();
    fmt::print(stderr, "nastro: {}\n", message);
  }

  double SpeedFor(const LoadedPlugin& plugin, const std::optional<PulseHistogram>& histogram,
                  const std::string& label) {
    if (!m_options.speed.automatic) return m_options.speed.factor;
    if (!plugin.entry.speed_threshold) {
      Note(fmt::format("{}: no known threshold for {}; --speed auto uses 1", label,
                       plugin.entry.file));
      return 1.0;
    }
    const std::optional<double> factor = SuggestSpeed(*histogram, *plugin.entry.speed_threshold);
    if (!factor || !std::isfinite(*factor) || *factor < k_min_speed || *factor > k_max_speed) {
      Note(fmt::format("{}: no clear short and long pulses for {}; --speed auto uses 1", label,
                       plugin.entry.format));
      return 1.0;
    }
    return *factor;
  }

  TapeFiles ScanOneTape(const TapeFile& tape, const std::string& label) {
    TapeFiles result{label, {}};
    m_work_base = m_work_done;
    try {
      std::optional<PulseHistogram> histogram;
      if (m_options.speed.automatic) histogram = Histogram(tape, label);
      for (std::size_t i = 0; i < m_plugins.size() && !Interrupted(); ++i) {
        const LoadedPlugin& plugin = m_plugins[i];
        std::vector<FileSpool::Entry> kept;
        const ScanOptions scan_options{
            SpeedFor(plugin, histogram, label), &InterruptFlag(), k_max_files_per_scan,
            [this, &kept](FoundFile& file) { kept.push_back(m_spool.Keep(std::move(file.data))); }};
        m_work_done = m_work_base + tape.info().duration_seconds *
                                        (static_cast<double>(i) + (histogram ? 1.0 : 0.0));
        auto source = tape.OpenPulses();
        ObservedPulseSource observed(*source, Observer(label + ": " + plugin.entry.format));
        ScanResult scan = ScanTape(plugin.library, plugin.entry.format, observed, scan_options);
        Warn(scan, plugin, label);
        for (std::size_t f = 0; f < scan.files.size(); ++f) {
          result.files.push_back(KeptFile{std::move(scan.files[f]), std::move(kept[f])});
        }
      }
    } catch (const std::exception& error) {
      Note(fmt::format("{}: cannot read the tape: {}", label, error.what()));
      m_read_failed = true;
    }
    m_work_done = m_work_base + tape.info().duration_seconds * Passes();
    // In tape order; files found by different plug-ins interleave.
    std::stable_sort(result.files.begin(), result.files.end(),
                     [](const KeptFile& a, const KeptFile& b) {
                       return a.file.position_seconds < b.file.position_seconds;
                     });
    return result;
  }

  void Warn(const ScanResult& scan, const LoadedPlugin& plugin, const std::string& label) {
    if (scan.hit_file_limit) {
      Note(fmt::format("warning: {}: {} found {} files; stopped there (noise?)", label,
                       plugin.entry.format, scan.files.size()));
    }
    if (scan.stalled) {
      Note(fmt::format("warning: {}: {} stopped searching without reading the tape", label,
                       plugin.entry.format));
      for (const ReportLine& line : scan.stray_reports) {
        Note(
            fmt::format("warning: {}: {}: {}", label, plugin.entry.format, FormatReportLine(line)));
      }
    }
  }

  // Plans every name first, so that a name already taken stops the run before anything
  // is written; then writes and reports the files in tape order.
  bool WriteAndReport(std::vector<TapeFiles>& tapes) {
    struct Planned {
      KeptFile* kept;
      const std::string* tape;
      std::filesystem::path path;
      std::string shown;
    };
    std::vector<Planned> planned;
    std::vector<std::filesystem::path> paths;
    StemRegistry stems;
    for (TapeFiles& tape : tapes) {
      for (KeptFile& kept : tape.files) {
        const FoundFile& file = kept.file;
        const std::string name =
            ProgramFileName(stems.Claim(FileStemForTapeName(file.name)), IsDamaged(file.status));
        const std::filesystem::path shown =
            m_options.output_label.empty() ? std::filesystem::path(name)
                                           : std::filesystem::path(m_options.output_label) / name;
        planned.push_back(
            {&kept, &tape.label, m_options.output_dir / name, shown.lexically_normal().string()});
        paths.push_back(planned.back().path);
      }
    }
    try {
      if (!planned.empty()) PrepareOutputDirectory(m_options.output_dir);
      if (!m_options.force) CheckNoneExist(paths);
      for (const Planned& item : planned) {
        // One file's bytes in memory at a time.
        FoundFile& file = item.kept->file;
        file.data = m_spool.Take(item.kept->bytes);
        WriteProgramFile(item.path, file.start, file.data, m_options.force);
        const ReportedFile reported{file, *item.tape, item.shown};
        fmt::print("{}", m_options.json ? JsonLine(reported) : TextBlock(reported));
        std::fflush(stdout);
        m_damaged = m_damaged || IsDamaged(file.status);
        file.data = {};
      }
    } catch (const std::runtime_error& error) {
      Error(error.what());
      return false;
    }
    if (!m_options.json) PrintSummary(tapes);
    return true;
  }

  static void PrintSummary(const std::vector<TapeFiles>& tapes) {
    for (const TapeFiles& tape : tapes) {
      std::size_t damaged = 0;
      for (const KeptFile& kept : tape.files) damaged += IsDamaged(kept.file.status) ? 1U : 0U;
      if (tape.files.empty()) {
        fmt::print("{}: no files found\n", tape.label);
      } else {
        fmt::print("{}: {} file{}, {} damaged\n", tape.label, tape.files.size(),
                   tape.files.size() == 1 ? "" : "s", damaged);
      }
    }
  }

  const ExtractOptions& m_options;
  std::vector<LoadedPlugin>& m_plugins;
  ProgressBar* m_progress = nullptr;
  FileSpool m_spool;
  double m_work_done = 0;
  double m_work_base = 0;
  bool m_read_failed = false;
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
  auto plugins = LoadChosenPlugins(options, place);
  if (!plugins) return k_exit_bad_input;
  return ExtractRun(options, *plugins).Run();
}

}  // namespace nastro::cli
