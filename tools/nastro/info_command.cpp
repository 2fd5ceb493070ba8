#include "info_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "format_registry.h"
#include "pulse_histogram.h"
#include "speed_analysis.h"
#include "svg_plot.h"
#include "tape_file.h"

namespace nastro::cli {
namespace {

constexpr int k_bar_width = 50;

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

std::string Duration(double seconds) {
  const auto minutes = static_cast<long long>(seconds) / 60;
  const long long minute_seconds = minutes * 60;
  return fmt::format("{}:{:04.1f} ({:.1f} s)", minutes,
                     seconds - static_cast<double>(minute_seconds), seconds);
}

void PrintHeader(const TapeFile& tape, const InfoOptions& options) {
  const TapeInfo& info = tape.info();
  fmt::print("{}\n", tape.path().string());
  if (info.kind == TapeKind::Tap) {
    fmt::print("  format      TAP version {}\n", info.tap_version);
    fmt::print("  clock       {}, {} Hz\n", VideoStandardName(info.video_standard), info.clock_hz);
    fmt::print("  data        {} bytes\n", info.data_length);
  } else {
    fmt::print("  format      {} audio, {}\n", info.container, info.sample_format);
    fmt::print("  rate        {} Hz\n", info.sample_rate);
    fmt::print("  channels    {} (reading channel {})\n", info.channels, options.channel);
    fmt::print("  polarity    {}{}\n", info.inverted ? "inverted" : "as recorded",
               options.invert ? "" : " (chosen automatically)");
  }
  fmt::print("  duration    {}\n", Duration(info.duration_seconds));
  for (const std::string& warning : info.warnings) fmt::print("  warning: {}\n", warning);
}

// Formats that share a threshold share one mark.
std::vector<ThresholdMark> FormatMarks() {
  std::vector<ThresholdMark> marks;
  for (const FormatInfo& format : k_formats) {
    auto same = std::find_if(marks.begin(), marks.end(), [&format](const ThresholdMark& mark) {
      return mark.length == format.threshold;
    });
    if (same == marks.end()) {
      marks.push_back({format.threshold, std::string(format.name)});
    } else {
      same->label += fmt::format(", {}", format.name);
    }
  }
  std::sort(marks.begin(), marks.end(),
            [](const ThresholdMark& a, const ThresholdMark& b) { return a.length < b.length; });
  return marks;
}

// One row per length from the shortest pulse to the longest below the overflow bin, with
// each threshold drawn under the last length a plug-in reads as short.
void PrintHistogram(const PulseHistogram& histogram, const std::vector<ThresholdMark>& marks) {
  int32_t first = PulseHistogram::k_bins;
  int32_t last = -1;
  uint64_t highest = 0;
  for (int32_t length = 0; length < PulseHistogram::k_bins; ++length) {
    const uint64_t count = histogram.count(length);
    if (count == 0) continue;
    first = std::min(first, length);
    last = std::max(last, length);
    highest = std::max(highest, count);
  }
  fmt::print("\npulses        {}, {} longer than {} units (gaps)\n", histogram.total(),
             histogram.overflow(), PulseHistogram::k_bins - 1);
  if (last < 0) {
    fmt::print("no pulses shorter than {} units\n", PulseHistogram::k_bins);
    return;
  }
  for (const ThresholdMark& mark : marks) {
    first = std::min(first, static_cast<int32_t>(std::floor(mark.length)));
    last = std::max(last, static_cast<int32_t>(std::floor(mark.length)) + 1);
  }
  last = std::min(last, PulseHistogram::k_bins - 1);

  fmt::print("pulse lengths in host units (1/44100 s); bars on a log scale\n");
  const double scale = k_bar_width / std::log1p(static_cast<double>(highest));
  for (int32_t length = first; length <= last; ++length) {
    const uint64_t count = histogram.count(length);
    const auto bar =
        static_cast<std::size_t>(std::lround(std::log1p(static_cast<double>(count)) * scale));
    if (count == 0) {
      fmt::print("{:5} |\n", length);
    } else {
      fmt::print("{:5} |{} {}\n", length, std::string(std::max<std::size_t>(bar, 1), '#'), count);
    }
    for (const ThresholdMark& mark : marks) {
      if (static_cast<int32_t>(std::floor(mark.length)) != length) continue;
      fmt::print("      +{} {:g}: {}\n", std::string(k_bar_width / 2, '-'), mark.length,
                 mark.label);
    }
  }
}

void PrintClustersAndFormats(const PulseHistogram& histogram) {
  const std::vector<PulseCluster> clusters = histogram.FindClusters();
  fmt::print("\nclusters     ");
  if (clusters.empty()) fmt::print(" none");
  for (const PulseCluster& cluster : clusters) {
    fmt::print(" {:.1f} ({}..{}, {} pulses)", cluster.centre, cluster.low, cluster.high,
               cluster.count);
  }
  fmt::print("\n");
  if (!histogram.MainClusters()) {
    fmt::print("no short and long pulse classes: the tape may be blank or noise\n");
    return;
  }

  fmt::print("\n{:<12} {:>9}  {:<5}  {}\n", "format", "threshold", "suits", "--speed to suit");
  for (const FormatInfo& format : k_formats) {
    const bool straddle = ClustersStraddle(histogram, format.speed_threshold);
    const std::optional<double> speed = SuggestSpeed(histogram, format.speed_threshold);
    fmt::print("{:<12} {:>9g}  {:<5}  {:.3f}\n", format.name, format.threshold,
               straddle ? "yes" : "no", speed.value_or(0));
  }
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  try {
    AudioOptions audio;
    audio.channel = options.channel;
    audio.invert = options.invert;
    const TapeFile tape = TapeFile::Open(options.tape, audio);
    PrintHeader(tape, options);

    const std::unique_ptr<PulseSource> pulses = tape.OpenPulses();
    const PulseHistogram histogram = BuildHistogram(*pulses);
    const std::vector<ThresholdMark> marks = FormatMarks();
    PrintHistogram(histogram, marks);
    PrintClustersAndFormats(histogram);

    if (options.svg) {
      WriteSvgFile(*options.svg,
                   PlotHistogramSvg(histogram, marks, tape.path().filename().string()),
                   options.force);
      fmt::print("\nplot written to {}\n", options.svg->string());
    }
    std::fflush(stdout);
    return 0;
  } catch (const TapeError& error) {
    std::fflush(stdout);
    fmt::print(stderr, "nastro: {}\n", error.what());
  } catch (const PlotError& error) {
    std::fflush(stdout);
    fmt::print(stderr, "nastro: {}\n", error.what());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    fmt::print(stderr, "nastro: {}: {}\n", options.tape.string(), error.what());
  }
  return 2;
}

}  // namespace nastro::cli
