#include "svg_plot.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "atomic_file.h"

namespace nastro::cli {
namespace {

constexpr double k_width = 960;
constexpr double k_height = 480;
constexpr double k_left = 72;
constexpr double k_right = 24;
constexpr double k_top = 40;
constexpr double k_bottom = 64;
constexpr double k_plot_width = k_width - k_left - k_right;
constexpr double k_plot_height = k_height - k_top - k_bottom;

std::string EscapeXml(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // Control bytes are not allowed in XML at all.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += '?';
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

}  // namespace

std::string PlotHistogramSvg(const PulseHistogram& histogram, std::span<const ThresholdMark> marks,
                             std::string_view title) {
  constexpr int32_t k_lengths = PulseHistogram::k_bins;
  uint64_t highest = 1;
  for (int32_t length = 0; length < k_lengths; ++length) {
    highest = std::max(highest, histogram.count(length));
  }
  const double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(highest))));
  const auto x_of = [](double length) { return k_left + length * k_plot_width / k_lengths; };
  const auto y_of = [decades](double count) {
    const double share = count < 1 ? 0 : (std::log10(count) + 0.3) / (decades + 0.3);
    return k_top + k_plot_height * (1 - share);
  };
  const double baseline = k_top + k_plot_height;

  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<text x=\"{2}\" y=\"24\" font-size=\"15\">{3}</text>\n",
      k_width, k_height, k_left, EscapeXml(title));

  svg += "<g fill=\"steelblue\">\n";
  for (int32_t length = 0; length < k_lengths; ++length) {
    const uint64_t count = histogram.count(length);
    if (count == 0) continue;
    const double top = y_of(static_cast<double>(count));
    svg += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\">"
        "<title>{} units: {}</title></rect>\n",
        x_of(length), top, k_plot_width / k_lengths, baseline - top, length, count);
  }
  svg += "</g>\n";

  // Axes, ticks and their labels.
  svg += fmt::format(
      "<g stroke=\"black\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>"
      "<line x1=\"{0}\" y1=\"{3}\" x2=\"{0}\" y2=\"{1}\"/></g>\n",
      k_left, baseline, k_left + k_plot_width, k_top);
  for (int32_t length = 0; length <= k_lengths; length += 8) {
    svg += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"black\"/>"
        "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>\n",
        x_of(length), baseline, baseline + 5, baseline + 18, length);
  }
  for (int decade = 0; decade <= static_cast<int>(decades); ++decade) {
    const double y = y_of(std::pow(10.0, decade));
    svg += fmt::format(
        "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"black\"/>"
        "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:.0f}</text>\n",
        k_left - 5, y, k_left, k_left - 8, y + 4, std::pow(10.0, decade));
  }
  svg += fmt::format(
      "<text class=\"axis-label\" x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">"
      "pulse length (host units of 1/44100 s)</text>\n",
      k_left + k_plot_width / 2, k_height - 16);
  svg += fmt::format(
      "<text class=\"axis-label\" transform=\"translate(18 {:.1f}) rotate(-90)\" "
      "text-anchor=\"middle\">count (log scale)</text>\n",
      k_top + k_plot_height / 2);
  if (histogram.overflow() != 0) {
    svg += fmt::format(
        "<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{} longer pulses (gaps) not shown</text>\n",
        k_width - k_right, k_top - 4, histogram.overflow());
  }

  for (std::size_t i = 0; i < marks.size(); ++i) {
    const double x = x_of(marks[i].length);
    // Stagger the labels so that close thresholds stay readable.
    const double label_y = k_top + 14 + 14 * static_cast<double>(i % 4);
    svg += fmt::format(
        "<g class=\"threshold\"><line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" "
        "stroke=\"crimson\" stroke-dasharray=\"4 3\"/>"
        "<text x=\"{3:.1f}\" y=\"{4:.1f}\" fill=\"crimson\">{5} ({6:g})</text></g>\n",
        x, k_top, baseline, x + 3, label_y, EscapeXml(marks[i].label), marks[i].length);
  }
  svg += "</svg>\n";
  return svg;
}

void WriteSvgFile(const std::filesystem::path& path, std::string_view document, bool overwrite) {
  try {
    AtomicFile file(path, overwrite ? Overwrite::Replace : Overwrite::Refuse);
    file.Write(document);
    file.Commit();
  } catch (const OutputError& error) {
    throw PlotError(fmt::format("cannot write the plot: {}", error.what()));
  }
}

}  // namespace nastro::cli
