/*
 * Builds the info report for one tape. RunInfo opens the tape, then runs the extraction in
 * FindFiles when a plug-in folder is known. It takes the pulses from that extraction's store, or
 * reads them itself, and maps the found files along the tape's duration. It then measures the
 * pulse histogram in the tape's own unit. From these shared results it prints either the JSON
 * Lines records or the text sections (header, histogram, formats, files), and can also write an
 * SVG plot. Tape, plot and other errors are caught, reported after stdout is flushed, and turned
 * into k_exit_bad_input.
 */
#include "info_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "error_report.h"
#include "exit_codes.h"
#include "extractor.h"
#include "file_checksums.h"
#include "file_report.h"
#include "file_status.h"
#include "format_registry.h"
#include "opened_tape.h"
#include "output_names.h"
#include "plugin_choice.h"
#include "plugin_lanes.h"
#include "pulse_histogram.h"
#include "pulse_store.h"
#include "pulse_units.h"
#include "speed_analysis.h"
#include "speed_calibration.h"
#include "standard_input.h"
#include "svg_plot.h"
#include "tap_reader.h"
#include "tape_file.h"
#include "tape_map.h"
#include "text_table.h"

namespace nastro::cli {
namespace {

// Width in characters of the bar for the most frequent visible length. Threshold marks are drawn
// half this long.
constexpr int k_bar_width = 50;
// A TAP byte counts 8 CPU cycles; one byte holds lengths below 256 of them.
constexpr double k_cycles_per_tap_byte = 8;
// The TAP histogram has bins for lengths 0 to 255. Longer pulses fall into its overflow, which the
// report counts as gaps.
constexpr int32_t k_tap_byte_values = 256;
using core::k_min_undecoded_seconds;
// Without --files, only the first this many undecoded spans are listed, followed by a count of the
// rest.
constexpr std::size_t k_undecoded_shown = 8;

// Values outside 0 to 3 still print, with the raw number, instead of failing the report.
std::string VideoStandardName(int video) {
  switch (video) {
    case 0:
      return "PAL";
    case 1:
      return "NTSC";
    case 2:
      return "old NTSC";
    case 3:
      return "PAL-N";
    default:
      return fmt::format("unknown video byte {}", video);
  }
}

// The clock as every position is shown, and the seconds as `extract --json` gives them.
std::string Duration(double seconds) {
  return fmt::format("{} ({} s)", FormatPosition(seconds), std::round(seconds * 1000) / 1000);
}

std::string Number(double value) {
  // Rounds to one decimal, then {:g} drops trailing zeros. For example, 12.04 gives "12" and
  // 3.14159 gives "3.1".
  return fmt::format("{:g}", std::round(value * 10) / 10);
}

// The tape measured in its own unit: TAP bytes for a TAP file, host units for audio.
struct Measured {
  PulseHistogram host;   // for the clusters and the speed analysis
  PulseHistogram shown;  // in the scale's unit (the same as `host` for audio)
  PulseScale scale;
};

Measured Measure(const TapeFile& tape, const core::PulseStore& store) {
  // The host histogram always comes from the store. The shown one is filled below, depending on
  // the tape's kind.
  Measured measured{store.histogram(), PulseHistogram(), {}};
  const TapeInfo& info = tape.info();
  if (info.kind != TapeKind::Tap) {
    measured.shown = measured.host;
    measured.scale = {"host units (1/44100 s)", 1.0};
    return measured;
  }
  // TAP bytes per host unit. Take the PAL clock 985248 Hz and host units of 1/44100 s: 985248 /
  // 44100 / 8 ≈ 2.79, so a 150-unit pulse shows as about 419 TAP bytes.
  measured.scale = {"TAP bytes (8 cycles)", static_cast<double>(info.clock_hz) /
                                                k_host_units_per_second / k_cycles_per_tap_byte};
  measured.shown = PulseHistogram(k_tap_byte_values);
  // The shown TAP histogram rereads the file's cycle counts directly, so its bins are whole TAP
  // bytes and not converted host units.
  TapCycleReader reader(tape.path(), info.tap_version);
  for (uint64_t cycles = 0; reader.Next(cycles);) {
    // Rounds to the nearest TAP byte: 2620 cycles / 8 = 327.5, which becomes 328.
    const double value = std::round(static_cast<double>(cycles) / k_cycles_per_tap_byte);
    // The cap at 1e9 keeps the int32 cast in range for very long pauses. Such lengths land in the
    // overflow anyway.
    measured.shown.Add(static_cast<int32_t>(std::min(value, 1e9)));
  }
  return measured;
}

// `duration`: the tape's length as the extraction measured it, the figure every front end
// gives.
void PrintHeader(const TapeFile& tape, const InfoOptions& options, const std::string& label,
                 double duration) {
  const TapeInfo& info = tape.info();
  fmt::print("{}\n", label);
  if (info.kind == TapeKind::Tap) {
    fmt::print("  format      TAP version {}\n", info.tap_version);
    fmt::print("  clock       {}, {} Hz\n", VideoStandardName(info.video_standard), info.clock_hz);
    fmt::print("  data        {} bytes\n", info.data_length);
  } else {
    fmt::print("  format      {} audio, {}\n", info.container, info.sample_format);
    fmt::print("  rate        {} Hz\n", info.sample_rate);
    // The reason is added only when the user gave no --channel and the audio has more than one
    // channel.
    fmt::print("  channels    {} (reading channel {}{})\n", info.channels, info.channel,
               options.channel || info.channels == 1 ? "" : ", the one that carries the tape");
    // invert is nullopt without --invert or --no-invert, and only then does the polarity count as
    // chosen automatically.
    fmt::print("  polarity    {}{}\n", info.inverted ? "inverted" : "as recorded",
               options.invert ? "" : " (chosen automatically)");
  }
  fmt::print("  duration    {}\n", Duration(duration));
  fmt::print("  crc32       {:08X}\n", FileCrc32(tape.path()));
  for (const std::string& warning : info.warnings) fmt::print("  warning: {}\n", warning);
}

// Formats that share a threshold share one mark, in the scale's unit.
std::vector<ThresholdMark> FormatMarks(const PulseScale& scale) {
  std::vector<ThresholdMark> marks;
  for (const FormatInfo& format : k_formats) {
    // Each threshold is converted into the scale's unit. Formats are merged only when the
    // converted values are exactly equal doubles.
    const double length = format.threshold * scale.units_per_host;
    auto same = std::find_if(marks.begin(), marks.end(),
                             [length](const ThresholdMark& mark) { return mark.length == length; });
    if (same == marks.end()) {
      marks.push_back({length, std::string(format.name)});
    } else {
      same->label += fmt::format(", {}", format.name);
    }
  }
  // Sorted by length, so marks sharing a histogram row print in ascending order.
  std::sort(marks.begin(), marks.end(),
            [](const ThresholdMark& a, const ThresholdMark& b) { return a.length < b.length; });
  return marks;
}

std::string InScale(double host_units, const PulseScale& scale) {
  // On the TAP scale, 150 host units at about 2.79 units per host unit gives "418.9 (150)".
  // Host-unit tapes print only the number.
  if (scale.is_host()) return Number(host_units);
  return fmt::format("{} ({})", Number(host_units * scale.units_per_host), Number(host_units));
}

// One row per length in the visible range, with each threshold drawn under the last
// length a plug-in reads as short.
void PrintHistogram(const Measured& measured, const std::vector<ThresholdMark>& marks) {
  const PulseHistogram& histogram = measured.shown;
  const PulseScale& scale = measured.scale;
  fmt::print("\npulses        {}, {} of {} {} or longer (gaps)\n", histogram.total(),
             histogram.overflow(), histogram.bins(), scale.unit);
  // Every pulse is at or past the last bin, so there is no row to draw and no range to choose.
  if (histogram.total() == histogram.overflow()) {
    fmt::print("no pulses shorter than {} {}\n", histogram.bins(), scale.unit);
    return;
  }
  const LengthRange range = VisibleLengths(histogram, marks);
  // Starting at 1 keeps log1p(highest) above zero, so bar_scale stays finite even when every
  // visible count is zero.
  uint64_t highest = 1;
  uint64_t outside = 0;
  for (int32_t length = 0; length < histogram.bins(); ++length) {
    const uint64_t count = histogram.count(length);
    // Only the counts inside the visible range set the longest bar, so a peak outside it cannot
    // shrink the bars that are shown.
    if (length < range.first || length > range.last) {
      outside += count;
    } else {
      highest = std::max(highest, count);
    }
  }
  if (scale.is_host()) {
    fmt::print("pulse lengths in {}; bars on a log scale\n", scale.unit);
  } else {
    fmt::print("pulse lengths in {}, host units (1/44100 s) beside; bars on a log scale\n",
               scale.unit);
  }
  // log1p(highest) * bar_scale is exactly k_bar_width. With highest 1000, a count of 10 gets
  // log1p(10) / log1p(1000) * 50 ≈ 17 characters.
  const double bar_scale = k_bar_width / std::log1p(static_cast<double>(highest));
  const std::string margin = scale.is_host() ? "     " : "           ";
  for (int32_t length = range.first; length <= range.last; ++length) {
    const uint64_t count = histogram.count(length);
    std::string row = fmt::format("{:5}", length);
    if (!scale.is_host()) row += fmt::format(" {:5.1f}", length / scale.units_per_host);
    if (count == 0) {
      fmt::print("{} |\n", row);
    } else {
      const auto bar =
          static_cast<std::size_t>(std::lround(std::log1p(static_cast<double>(count)) * bar_scale));
      // Any nonzero count shows at least one '#', even when its rounded bar is 0.
      fmt::print("{} |{} {}\n", row, std::string(std::max<std::size_t>(bar, 1), '#'), count);
    }
    for (const ThresholdMark& mark : marks) {
      // A mark goes under the row of its floor: a threshold of 418.9 TAP bytes prints under row
      // 418.
      if (static_cast<int32_t>(std::floor(mark.length)) != length) continue;
      // The label converts the mark back to host units, so InScale can show both units.
      fmt::print("{} +{} {}: {}\n", margin, std::string(k_bar_width / 2, '-'),
                 InScale(mark.length / scale.units_per_host, scale), mark.label);
    }
  }
  if (outside > 0) {
    fmt::print("{} pulses outside {}..{} not shown, gaps included\n", outside, range.first,
               range.last);
  }
}

struct Found {
  bool looked = false;  // false without plug-ins
  core::TapeResult result;
};

void PrintFormats(const Measured& measured, const Found& found, const core::PulseStore& store) {
  const PulseHistogram& histogram = measured.host;
  // Clusters and main classes are found in host units on every tape. InScale then shows them in
  // the scale's unit.
  const std::vector<PulseCluster> clusters = histogram.FindClusters();
  fmt::print("\nclusters     ");
  if (clusters.empty()) fmt::print(" none");
  for (const PulseCluster& cluster : clusters) {
    fmt::print(" {} ({} pulses)", InScale(cluster.centre, measured.scale), cluster.count);
  }
  fmt::print("\n");
  const bool two_classes = histogram.MainClusters().has_value();
  if (!two_classes) {
    fmt::print("no short and long pulse classes: the tape may be blank or noise\n");
  }

  std::map<std::string, std::size_t> files_per_format;
  // Counts files per format name. operator[] in the table below yields 0 for formats that found
  // nothing.
  for (const FoundFile& file : found.result.files) ++files_per_format[file.format];
  // "pulses suit" reads the histogram alone; only a plug-in that found a file shows that
  // the tape holds its format. "--speed to suit" is the speed the calibration reads the
  // format's own stretches at, none where no stretch is in its coding.
  std::vector<core::StretchHistogram> stretches =
      core::TapeStretches(store, store.LeaderStarts(), {});
  // The stretches are measured once here, and then each format's speed is read from the same
  // measurements.
  core::MeasureStretches(store, stretches);
  using Align = TextTable::Align;
  TextTable table({Align::Left, Align::Left, Align::Left, Align::Left, Align::Left});
  table.Add({"format", "threshold", "pulses suit", "files found", "--speed to suit"});
  for (const FormatInfo& format : k_formats) {
    const std::string name(format.name);
    const std::optional<double> speed = core::FormatSpeed(stretches, format);
    // "-" separates "not looked for", when no plug-ins were found, from a real count of 0.
    const std::string files =
        found.looked ? std::to_string(files_per_format[name]) : std::string("-");
    table.Add({name, InScale(format.threshold, measured.scale),
               ClustersStraddle(histogram, format.speed_threshold) ? "yes" : "no", files,
               speed ? fmt::format("{:.3f}", *speed) : std::string("-")});
  }
  fmt::print("\n{}", table.Text());
}

std::string SpanText(const TimeSpan& span) {
  return fmt::format("{}-{} ({:.1f} s)", FormatPosition(span.begin), FormatPosition(span.end),
                     span.length());
}

void PrintFiles(const Found& found, const TapeMap& map, bool list_files) {
  const std::vector<FoundFile>& files = found.result.files;
  std::map<std::string_view, std::size_t> by_status;
  // The map orders the statuses by their text. The first entry is preceded by ": " and each later
  // one by ", ", giving for example ": 2 ok, 1 damaged".
  for (const FoundFile& file : files) ++by_status[StatusText(file.status)];
  std::string statuses;
  for (const auto& [status, count] : by_status) {
    statuses += fmt::format("{}{} {}", statuses.empty() ? ": " : ", ", count, status);
  }
  fmt::print("\nfiles         {} found{}\n", files.size(), statuses);
  // A loader found with only its boot file gets the sentence that explains why nothing else was
  // found.
  if (const auto& loader = found.result.loader) {
    fmt::print("loader        {} (its boot file at {}){}\n", loader->name,
               FormatPosition(loader->boot_seconds),
               loader->only_boot ? ": " + core::NothingFoundSentence(*loader) : std::string());
  }
  fmt::print("coverage      {:.1f}% of the tape lies in decoded files ({} of {})\n",
             100 * map.decoded_share(), FormatPosition(map.decoded_seconds),
             FormatPosition(map.duration));
  if (map.undecoded.empty()) {
    fmt::print("undecoded     no span of {:g} s or more\n", k_min_undecoded_seconds);
  } else {
    double total = 0;
    for (const TimeSpan& span : map.undecoded) total += span.length();
    fmt::print("undecoded     {} span{} of {:g} s or more, {:.1f} s in all:\n",
               map.undecoded.size(), map.undecoded.size() == 1 ? "" : "s", k_min_undecoded_seconds,
               total);
    // --files lifts the cap and lists every undecoded span.
    const std::size_t shown =
        list_files ? map.undecoded.size() : std::min(map.undecoded.size(), k_undecoded_shown);
    for (std::size_t i = 0; i < shown; ++i) {
      fmt::print("              {}\n", SpanText(map.undecoded[i]));
    }
    if (shown < map.undecoded.size()) {
      fmt::print("              and {} more (--files lists them all)\n",
                 map.undecoded.size() - shown);
    }
  }
  // An extraction error appears as a warning after the summary; the files found before it are
  // still reported.
  if (found.result.error) fmt::print("  warning: {}\n", *found.result.error);
  // The per-file table appears only with --files and at least one file.
  if (!list_files || files.empty()) return;

  using Align = TextTable::Align;
  TextTable table({Align::Right, Align::Left, Align::Left, Align::Left, Align::Left, Align::Left,
                   Align::Right, Align::Left, Align::Left});
  table.Add({"#", "from", "to", "format", "name", "range", "bytes", "status", "crc32"});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i];
    // map.files is read at the same index as the file, which relies on it holding one span per
    // file in the same order.
    const TimeSpan& span = map.files[i];
    const std::string name = TapeNameText(file.name);
    table.Add({std::to_string(i + 1), FormatPosition(span.begin), FormatPosition(span.end),
               file.format, name.empty() ? "(no name)" : "\"" + name + "\"",
               FormatRange(file.start, file.end), std::to_string(file.data.size()),
               StatusDetail(file), fmt::format("{:08X}", PrgCrc32(file))});
  }
  fmt::print("\n{}", table.Text());
}

// The files as `extract` finds them with no flags: every plug-in, the speed calibrated,
// on the channel and polarity the tape was opened with.
Found FindFiles(const TapeFile& tape, const std::string& label, const PluginPlace& place) {
  Found found;
  // Without a plug-in root, looked stays false and the result stays empty. Every printer checks
  // looked before showing files.
  if (!place.root) return found;
  // An empty choice selects the plug-ins the same way extract does without --format.
  const std::vector<core::PluginChoice> chosen = core::ChoosePlugins(*place.root, {});
  // A single lane and jobs = 1 are enough, because only one tape is worked on.
  core::PluginLanes lanes(*place.root, chosen, 1);
  core::ExtractOptions extract;
  // {true, 1.0} is also the speed main.cpp falls back to for --speed auto, so the calibration runs
  // as in a plain extract.
  extract.speed = {true, 1.0};
  // The channel and polarity come from the opened tape, so the extraction reads the same signal
  // that the header describes.
  extract.audio.channel = tape.info().channel;
  extract.audio.invert = tape.info().inverted;
  extract.jobs = 1;
  core::Extractor extractor(lanes, extract);
  // The report has no interrupt path, so the extraction gets a cancellation that never fires.
  const core::Cancellation never;
  found.result = extractor.ExtractOne(core::TapeInput::File(tape.path(), label), never);
  found.looked = true;
  return found;
}

// The tape's pulses: those the extraction decoded, else read here.
std::shared_ptr<const core::PulseStore> PulsesOf(const TapeFile& tape, const Found& found) {
  // Reusing the extraction's store saves a second decode of the tape's pulses.
  if (found.result.store != nullptr) return found.result.store;
  auto store = std::make_shared<core::PulseStore>();
  store->Fill(*tape.OpenPulses());
  return store;
}

nlohmann::ordered_json SpanJson(const TimeSpan& span) {
  // Rounded to milliseconds, like the other positions in the JSON output.
  return {{"position", std::round(span.begin * 1000) / 1000},
          {"position_end", std::round(span.end * 1000) / 1000}};
}

// The files as `extract --json` gives them, then one record for the tape: its length (the
// same figure), how much of it the files cover and the stretches they leave.
void PrintJson(const std::string& label, const TapeFile& tape, const Found& found,
               const core::PulseStore& store, const TapeMap& map) {
  std::size_t damaged = 0;
  for (const FoundFile& file : found.result.files) {
    damaged += IsDamaged(file.status) ? 1U : 0U;
    // Each file gets the same record that extract --json writes, with the tape label and an empty
    // third field.
    fmt::print("{}", JsonFileRecord({file, label, ""}));
  }
  nlohmann::ordered_json record = {{"type", "tape"},
                                   {"tape", label},
                                   {"container", tape.info().container},
                                   {"duration", std::round(map.duration * 1000) / 1000},
                                   {"pulses", store.pulse_count()}};
  if (tape.info().kind == TapeKind::Audio) record["channel"] = tape.info().channel;
  // Without plug-ins, the tape record omits the file count, coverage and undecoded spans instead
  // of claiming zero files.
  if (found.looked) {
    record["files"] = found.result.files.size();
    record["damaged"] = damaged;
    record["loader"] =
        found.result.loader ? nlohmann::ordered_json(found.result.loader->name) : nullptr;
    record["coverage"] = std::round(map.decoded_share() * 1000) / 1000;
    nlohmann::ordered_json undecoded = nlohmann::ordered_json::array();
    for (const TimeSpan& span : map.undecoded) undecoded.push_back(SpanJson(span));
    record["undecoded"] = std::move(undecoded);
  }
  if (found.result.error) record["error"] = *found.result.error;
  // dump(-1) keeps the record on one line, as JSON Lines needs. The replace handler turns invalid
  // UTF-8, for example in a tape name, into U+FFFD instead of throwing.
  fmt::print("{}\n", record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Timeline MakeTimeline(const Found& found, const TapeMap& map) {
  Timeline timeline{map, {}};
  for (const FoundFile& file : found.result.files) {
    const std::string name = TapeNameText(file.name);
    // Before each push, timeline.files.size() equals the index of the current file, which picks
    // its span in map.files.
    timeline.files.push_back(
        {map.files[timeline.files.size()], file.format,
         fmt::format("{} {} {} {} bytes {} at {}", file.format,
                     name.empty() ? "(no name)" : "\"" + name + "\"",
                     FormatRange(file.start, file.end), file.data.size(), StatusDetail(file),
                     FormatPosition(file.position_seconds)),
         file.status});
  }
  return timeline;
}

}  // namespace

int RunInfo(const InfoOptions& options, const PluginPlace& place) {
  // An empty path means the tape comes from standard input.
  const bool from_stdin = options.tape.empty();
  // An explicit label wins. Otherwise standard input gets its fixed label and a file gets its path
  // as text.
  const std::string label = !options.label.empty() ? options.label
                            : from_stdin           ? std::string(k_standard_input_label)
                                                   : options.tape.string();
  // Kept out here so that a reader's message about a tape in memory names it as the user did.
  std::optional<core::OpenedTape> opened;
  try {
    AudioOptions audio;
    audio.channel = options.channel;
    audio.invert = options.invert;
    // Standard input is read in full into memory before the tape is opened.
    opened.emplace(from_stdin ? core::TapeInput::Memory(ReadStandardInput(), label)
                              : core::TapeInput::File(options.tape, label),
                   audio);
    const TapeFile& tape = opened->tape();
    const Found found = FindFiles(tape, label, place);
    const std::shared_ptr<const core::PulseStore> store = PulsesOf(tape, found);
    // This single duration feeds both the tape map and the header, so the coverage and the printed
    // length agree.
    const double duration = store->duration_seconds();
    const TapeMap map = core::MapTape(found.result.files, duration);
    const Measured measured = Measure(tape, *store);
    const std::vector<ThresholdMark> marks = FormatMarks(measured.scale);
    if (options.json) {
      PrintJson(label, tape, found, *store, map);
    } else {
      PrintHeader(tape, options, label, duration);
      PrintHistogram(measured, marks);
      // When plug-ins are missing, the report says where it looked and still prints the format
      // table.
      if (!found.looked) {
        fmt::print("\nfiles         not looked for: {}\n", place.NotFoundMessage());
      }
      PrintFormats(measured, found, *store);
      if (found.looked) PrintFiles(found, map, options.list_files);
    }

    if (options.svg) {
      TapePlot plot;
      plot.title = from_stdin ? label : options.tape.filename().string();
      // The plot points at measured.shown, which lives until this block ends, after WriteSvgFile
      // has used it.
      plot.histogram = &measured.shown;
      plot.scale = measured.scale;
      plot.marks = marks;
      if (found.looked) plot.timeline = MakeTimeline(found, map);
      WriteSvgFile(*options.svg, PlotTapeSvg(plot), options.force);
      // In JSON mode nothing but records goes to stdout, so the plot's path is not printed.
      if (!options.json) fmt::print("\nplot written to {}\n", options.svg->string());
    }
    // Flushing before any return or error message keeps the report on stdout ahead of the message
    // on stderr.
    std::fflush(stdout);
    return k_exit_ok;
  } catch (const TapeError& error) {
    std::fflush(stdout);
    // Once the tape is open, the reader's message is rewritten in terms of the user's label.
    Error(opened ? opened->InTermsOfLabel(error.what()) : error.what());
  } catch (const PlotError& error) {
    std::fflush(stdout);
    Error(error.what());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    // Any other failure is prefixed with the tape's label, so the user knows which input it
    // concerns.
    Error(fmt::format("{}: {}", label, error.what()));
  }
  return k_exit_bad_input;
}

}  // namespace nastro::cli
