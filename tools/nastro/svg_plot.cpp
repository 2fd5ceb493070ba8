/*
 * Builds a standalone SVG as text with no XML library. SvgWriter first works out the visible
 * length range with VisibleLengths, then lays out the threshold labels in rows through LabelRows.
 * It then appends the histogram panel, and the timeline panel when there is one, to m_body. Each
 * panel returns the y below its last text, so Write can state the document's height in the header
 * it puts in front of the body. PlaceMarks must run before HistogramPanel, because the number of
 * label rows sets where the plot's top sits.
 */
#include "svg_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "atomic_file.h"
#include "file_report.h"

namespace nastro::cli {
namespace {

constexpr double k_width = 960;
constexpr double k_left = 100;
constexpr double k_right = 24;
// The drawing area between the left margin (kept for the count labels) and the right margin: 960 -
// 100 - 24 = 836 px.
constexpr double k_plot_width = k_width - k_left - k_right;
constexpr double k_plot_height = 300;
constexpr double k_title_y = 24;
constexpr double k_row_height = 15;
constexpr double k_lane_height = 22;
// Wider than any glyph of a 12 px sans-serif font, so that labels measured with it never
// touch in the browser.
constexpr double k_char_width = 8;
constexpr double k_label_gap = 10;
// Pulses left out at each end of the axis: a stray pulse must not stretch it.
constexpr double k_tail_share = 0.001;
// Each side of the visible range is widened by 8% of its span, and by at least k_min_margin
// lengths.
constexpr double k_margin_share = 0.08;
constexpr int32_t k_min_margin = 2;

// Returns a fill colour for each listed status, or "gray" for a value outside the listed cases.
// The legend uses the same colours, so bars and legend match.
const char* StatusColour(FileStatus status) {
  switch (status) {
    case FileStatus::Ok:
      return "#2e7d32";
    case FileStatus::ChecksumError:
      return "#c62828";
    case FileStatus::Truncated:
      return "#ef6c00";
    case FileStatus::Unverified:
      return "#5c7cfa";
    case FileStatus::CopiesDisagree:
      return "#8e24aa";
    case FileStatus::NoHeader:
      return "#00838f";
    case FileStatus::NoData:
      return "#6d4c41";
  }
  return "gray";
}
// Used both for the undecoded bars and for their legend entry.
constexpr const char* k_undecoded_colour = "#bdbdbd";

// Escapes the characters that would break element text or a double-quoted attribute. Apostrophes
// pass through, since every attribute written here is double-quoted. Bytes from 0x80 up are copied
// unchanged.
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
          // Tab and newline fall below 0x20 too, so they also become '?'.
          escaped += '?';
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

double TextWidth(std::string_view text) {
  // Counts bytes, not characters, so a multi-byte UTF-8 character is measured as several glyphs
  // and only widens the estimate.
  return static_cast<double>(text.size()) * k_char_width;
}

// The smallest step of 1, 2 or 5 times a power of ten that keeps ticks `min_pixels` apart.
double NiceStep(double pixels_per_unit, double min_pixels) {
  // With 2 px per unit and 46 px wanted, raw is 23 and decade is 10. Factor 1 gives 10 and factor
  // 2 gives 20, both below 23, so the step is 5 × 10 = 50.
  const double raw = min_pixels / pixels_per_unit;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * decade >= raw) return factor * decade;
  }
  return 10 * decade;
}

// Steps that read well on a clock: seconds, then minutes.
double TimeStep(double pixels_per_second, double min_pixels) {
  // With 836 px across a 600 s tape (about 1.39 px/s) and 60 px wanted, 30 s gives only 42 px, so
  // the step is 60 s. Tapes long enough to crowd even 7200 s steps still get 7200.
  constexpr std::array<double, 14> k_steps = {1,   2,   5,   10,  15,   30,   60,
                                              120, 300, 600, 900, 1800, 3600, 7200};
  for (const double step : k_steps) {
    if (step * pixels_per_second >= min_pixels) return step;
  }
  return k_steps.back();
}

std::string ClockText(double seconds) {
  // Minutes are not folded into hours: 3725 s prints as "62:05".
  const auto whole = static_cast<long long>(std::lround(seconds));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string Number(double value) {
  // Rounds to one decimal, and {:g} drops a trailing ".0": 12.04 prints as "12" and 12.34 as
  // "12.3". Very large values switch to exponent form.
  return fmt::format("{:g}", std::round(value * 10) / 10);
}

// Text placed in rows: each label goes into the first row where it meets no other.
class LabelRows {
 public:
  // Returns the row for a label spanning [left, right].
  std::size_t Place(double left, double right) {
    // Always ends: when every row is taken, a new empty row is added, and an empty row accepts any
    // label. Each existing span is widened by k_label_gap on both sides. So [0,50] and [55,100]
    // collide (55 < 60) and go to different rows.
    for (std::size_t row = 0;; ++row) {
      if (row == m_rows.size()) m_rows.emplace_back();
      std::vector<std::pair<double, double>>& taken = m_rows[row];
      const bool free = std::none_of(taken.begin(), taken.end(), [&](const auto& used) {
        return left < used.second + k_label_gap && used.first < right + k_label_gap;
      });
      if (free) {
        taken.emplace_back(left, right);
        return row;
      }
    }
  }
  // Rows are created only when a label needs one, so this is the number of rows in use.
  [[nodiscard]] std::size_t rows() const { return m_rows.size(); }

 private:
  std::vector<std::vector<std::pair<double, double>>> m_rows;
};

class SvgWriter {
 public:
  // Keeps a reference, so `plot` must outlive the writer and plot.histogram must not be null. A
  // writer accumulates m_body, so each one is used for a single Write.
  explicit SvgWriter(const TapePlot& plot) : m_plot(plot) {}

  std::string Write() {
    const PulseHistogram& histogram = *m_plot.histogram;
    m_range = VisibleLengths(histogram, m_plot.marks);
    PlaceMarks();
    double y = HistogramPanel(histogram);
    // The timeline's heading sits 36 px below the histogram's last text.
    if (m_plot.timeline) y = TimelinePanel(*m_plot.timeline, y + 36);
    // 16 px of bottom padding below the last text, rounded up to whole pixels.
    const double height = std::ceil(y + 16);
    return fmt::format(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
               "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
               "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
               "<text x=\"{2}\" y=\"{3}\" font-size=\"15\">{4}</text>\n",
               k_width, height, k_left, k_title_y, EscapeXml(m_plot.title)) +
           m_body + "</svg>\n";
  }

 private:
  // A threshold label ready to draw: with anchor_end its text ends at x instead of starting there.
  // row selects its line above the plot.
  struct PlacedMark {
    double x = 0;
    std::string text;
    bool anchor_end = false;
    std::size_t row = 0;
  };

  [[nodiscard]] double XOfLength(double length) const {
    const double span = m_range.last - m_range.first + 1;
    // Each integer length owns a bin one unit wide centred on it. first - 0.5 maps to k_left and
    // last + 0.5 to the right edge. For range 10..19 each bin is 83.6 px, and length 10 lands at
    // 141.8.
    return k_left + (length - (m_range.first - 0.5)) * k_plot_width / span;
  }

  void PlaceMarks() {
    LabelRows rows;
    for (const ThresholdMark& mark : m_plot.marks) {
      PlacedMark placed;
      placed.x = XOfLength(mark.length);
      placed.text = fmt::format("{} ({})", mark.label, Number(mark.length));
      const double width = TextWidth(placed.text);
      // A label that would run past the right margin is flipped to the left of its line. The row
      // search then uses the span it actually covers.
      placed.anchor_end = placed.x + width > k_width - k_right;
      const double left = placed.anchor_end ? placed.x - width : placed.x;
      placed.row = rows.Place(left, left + width);
      m_marks.push_back(placed);
    }
    m_mark_rows = rows.rows();
  }

  // Returns the y below the panel's last text.
  double HistogramPanel(const PulseHistogram& histogram) {
    const double marks_top = k_title_y + 8;
    // With two label rows, top = 32 + 30 + 10 = 72 and the baseline is at 372.
    const double top = marks_top + k_row_height * static_cast<double>(m_mark_rows) + 10;
    const double baseline = top + k_plot_height;

    // Starting at 1 keeps the log at zero or above, even when every visible bin is empty.
    uint64_t highest = 1;
    for (int32_t length = m_range.first; length <= m_range.last; ++length) {
      highest = std::max(highest, histogram.count(length));
    }
    // At least one decade. A highest count of 250 gives ceil(2.40) = 3, so the axis runs to 1000.
    const double decades = std::max(1.0, std::ceil(std::log10(static_cast<double>(highest))));
    const auto y_of = [&](double count) {
      // The 0.3 offset lifts a count of 1 off the baseline: with 3 decades it gets a share of
      // 0.3/3.3, about 9% of the height, and a count of 1000 reaches the top. Counts below 1 sit
      // on the baseline.
      const double share = count < 1 ? 0 : (std::log10(count) + 0.3) / (decades + 0.3);
      return top + k_plot_height * (1 - share);
    };

    m_body += "<g class=\"bars\" fill=\"steelblue\">\n";
    for (int32_t length = m_range.first; length <= m_range.last; ++length) {
      const uint64_t count = histogram.count(length);
      if (count == 0) continue;
      // The bar covers length ± 0.5, so neighbouring bars touch with no gap.
      const double x = XOfLength(length - 0.5);
      const double bar_top = y_of(static_cast<double>(count));
      m_body += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\">"
          "<title>{}: {} pulses</title></rect>\n",
          x, bar_top, XOfLength(length + 0.5) - x, baseline - bar_top, length, count);
    }
    m_body += "</g>\n";

    for (const PlacedMark& mark : m_marks) {
      // Text baselines sit 3 px above the bottom of their row: row 0 goes at 32 + 15 - 3 = 44.
      const double label_y = marks_top + k_row_height * static_cast<double>(mark.row + 1) - 3;
      m_body += fmt::format(
          "<g class=\"threshold\"><line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" "
          "y2=\"{2:.1f}\" stroke=\"crimson\" stroke-dasharray=\"4 3\"/>"
          "<text x=\"{0:.1f}\" y=\"{3:.1f}\" fill=\"crimson\" text-anchor=\"{4}\">{5}</text></g>\n",
          mark.x, top, baseline, label_y, mark.anchor_end ? "end" : "start", EscapeXml(mark.text));
    }

    // Axes.
    m_body += fmt::format(
        "<g stroke=\"black\"><line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\"/>"
        "<line x1=\"{0}\" y1=\"{3:.1f}\" x2=\"{0}\" y2=\"{1:.1f}\"/></g>\n",
        k_left, baseline, k_left + k_plot_width, top);
    const double pixels_per_unit = k_plot_width / (m_range.last - m_range.first + 1);
    const double widest = TextWidth(std::to_string(m_range.last));
    // The step is at least 1, so ticks fall on whole lengths. The spacing allows for the widest
    // label, taken to be the last length's digits, plus a gap on each side.
    const double step = std::max(1.0, NiceStep(pixels_per_unit, widest + 2 * k_label_gap));
    m_body += "<g class=\"x-ticks\">\n";
    // The first tick is the first multiple of the step at or after range.first, so the ticks stay
    // inside the range.
    const auto first_tick = static_cast<long>(std::ceil(m_range.first / step));
    for (long tick = first_tick; static_cast<double>(tick) * step <= m_range.last; ++tick) {
      const double length = static_cast<double>(tick) * step;
      m_body += fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"black\"/>"
          "<text x=\"{0:.1f}\" y=\"{3:.1f}\" text-anchor=\"middle\">{4}</text>\n",
          XOfLength(length), baseline, baseline + 5, baseline + 18, Number(length));
    }
    m_body += "</g>\n";
    double y = baseline + 18;
    if (!m_plot.scale.is_host()) {
      // The same axis in host units, the unit the plug-ins' thresholds are set in.
      const double per_host = m_plot.scale.units_per_host;
      // The outer edges of the first and last bins, in host units, so that host ticks reach the
      // full width of the plot.
      const double first = (m_range.first - 0.5) / per_host;
      const double last = (m_range.last + 0.5) / per_host;
      const double host_step =
          std::max(1.0, NiceStep(pixels_per_unit * per_host, TextWidth("000") + 2 * k_label_gap));
      y += 16;
      m_body += "<g class=\"host-ticks\" fill=\"dimgray\">\n";
      for (auto tick = static_cast<long>(std::ceil(first / host_step));
           static_cast<double>(tick) * host_step <= last; ++tick) {
        const double host = static_cast<double>(tick) * host_step;
        m_body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n",
                              XOfLength(host * per_host), y, Number(host));
      }
      m_body += "</g>\n";
    }
    y += 20;
    std::string axis = "pulse length in " + m_plot.scale.unit;
    if (!m_plot.scale.is_host()) axis += "; grey: host units (1/44100 s)";
    m_body += fmt::format(
        "<text class=\"axis-label\" x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n",
        k_left + k_plot_width / 2, y, EscapeXml(axis));

    m_body += "<g class=\"y-ticks\">\n";
    // One tick per power of ten from 1 up to 10^decades, on the same curve as the bars.
    for (int decade = 0; decade <= static_cast<int>(decades); ++decade) {
      const double tick_y = y_of(std::pow(10.0, decade));
      m_body += fmt::format(
          "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"black\"/>"
          "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:.0f}</text>\n",
          k_left - 5, tick_y, k_left, k_left - 8, tick_y + 4, std::pow(10.0, decade));
    }
    m_body += "</g>\n";
    m_body += fmt::format(
        "<text class=\"axis-label\" transform=\"translate(18 {:.1f}) rotate(-90)\" "
        "text-anchor=\"middle\">count (log scale)</text>\n",
        top + k_plot_height / 2);

    // The note adds one line of text below the axis label, and the returned y moves down with it.
    const std::string hidden = HiddenPulses(histogram);
    if (!hidden.empty()) {
      y += 18;
      m_body +=
          fmt::format("<text class=\"note\" x=\"{}\" y=\"{:.1f}\" fill=\"dimgray\">{}</text>\n",
                      k_left, y, EscapeXml(hidden));
    }
    return y;
  }

  [[nodiscard]] std::string HiddenPulses(const PulseHistogram& histogram) const {
    uint64_t shorter = 0;
    // Pulses past the last bin (the histogram's overflow) always count as longer. The loop then
    // adds every bin that falls outside the visible range.
    uint64_t longer = histogram.overflow();
    for (int32_t length = 0; length < histogram.bins(); ++length) {
      if (length < m_range.first) shorter += histogram.count(length);
      if (length > m_range.last) longer += histogram.count(length);
    }
    if (shorter == 0 && longer == 0) return "";
    std::string note = "pulses not shown:";
    if (shorter != 0) note += fmt::format(" {} shorter than {}", shorter, m_range.first);
    if (shorter != 0 && longer != 0) note += ",";
    if (longer != 0) {
      note += fmt::format(" {} longer than {} (gaps and pauses)", longer, m_range.last);
    }
    return note;
  }

  // Returns the y below the panel's last text.
  double TimelinePanel(const Timeline& timeline, double top) {
    const TapeMap& map = timeline.map;
    m_body += fmt::format(
        "<text x=\"{}\" y=\"{:.1f}\" font-size=\"14\">files along the tape: {:.1f}% of it in "
        "decoded files</text>\n",
        k_left, top, 100 * map.decoded_share());
    // One lane per format, in the order formats first appear along the tape, and always a last
    // lane for undecoded stretches.
    std::vector<std::string> lanes;
    for (const TimelineFile& file : timeline.files) {
      if (std::find(lanes.begin(), lanes.end(), file.format) == lanes.end()) {
        lanes.push_back(file.format);
      }
    }
    lanes.emplace_back("undecoded");
    const double lanes_top = top + 14;
    // The 1 ms floor keeps x_of from dividing by zero when the map reports no duration.
    const double duration = std::max(map.duration, 1e-3);
    const auto x_of = [&](double seconds) {
      // Clamped so that a span running past the reported duration still ends at the plot's edge.
      return k_left + std::clamp(seconds / duration, 0.0, 1.0) * k_plot_width;
    };
    const auto lane_y = [&](const std::string& lane) {
      const auto at = std::find(lanes.begin(), lanes.end(), lane) - lanes.begin();
      return lanes_top + k_lane_height * static_cast<double>(at);
    };

    m_body += "<g class=\"lanes\">\n";
    for (const std::string& lane : lanes) {
      const double y = lane_y(lane);
      m_body += fmt::format(
          "<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{}\" fill=\"#f5f5f5\"/>"
          "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>\n",
          k_left, y + 2, k_plot_width, k_lane_height - 4, k_left - 8, y + k_lane_height / 2 + 4,
          EscapeXml(lane));
    }
    m_body += "</g>\n<g class=\"files\">\n";
    // The right end of the last numbered bar in each lane. It starts far to the left so that the
    // first bar in a lane can always take a number.
    std::vector<double> label_end(lanes.size(), -1e9);
    for (std::size_t i = 0; i < timeline.files.size(); ++i) {
      const TimelineFile& file = timeline.files[i];
      const auto lane = static_cast<std::size_t>(
          std::find(lanes.begin(), lanes.end(), file.format) - lanes.begin());
      const double y = lane_y(file.format);
      const double x = x_of(file.span.begin);
      // At least 2 px wide, so a very short file still shows and can be hovered.
      const double width = std::max(2.0, x_of(file.span.end) - x);
      m_body += fmt::format(
          "<rect class=\"file\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{}\" "
          "fill=\"{}\"><title>{}. {}</title></rect>\n",
          x, y + 2, width, k_lane_height - 4, StatusColour(file.status), i + 1,
          EscapeXml(file.label));
      // The file's number, where it fits inside its bar clear of the one before.
      const std::string number = std::to_string(i + 1);
      // Files are numbered from 1 in tape order, matching the tooltip. A number such as "12" (16
      // px) needs a bar at least 20 px wide.
      if (TextWidth(number) + 4 <= width && x > label_end[lane]) {
        m_body += fmt::format(
            "<text x=\"{:.1f}\" y=\"{:.1f}\" fill=\"white\" text-anchor=\"middle\">{}</text>\n",
            x + width / 2, y + k_lane_height / 2 + 4, number);
        label_end[lane] = x + width;
      }
    }
    const double undecoded_y = lane_y("undecoded");
    for (const TimeSpan& span : map.undecoded) {
      const double x = x_of(span.begin);
      m_body += fmt::format(
          "<rect class=\"undecoded\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{}\" "
          "fill=\"{}\"><title>undecoded {}-{}</title></rect>\n",
          x, undecoded_y + 2, std::max(1.0, x_of(span.end) - x), k_lane_height - 4,
          k_undecoded_colour, FormatPosition(span.begin), FormatPosition(span.end));
    }
    m_body += "</g>\n";

    const double axis_y = lanes_top + k_lane_height * static_cast<double>(lanes.size()) + 2;
    m_body += fmt::format(
        "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"black\"/>\n", k_left,
        axis_y, k_left + k_plot_width);
    // Tick spacing allows room for the longest clock text, that of the whole duration, with a gap
    // on each side.
    const double step =
        TimeStep(k_plot_width / duration, TextWidth(ClockText(duration)) + 2 * k_label_gap);
    m_body += "<g class=\"time-ticks\">\n";
    // The small tolerance keeps a tick that falls exactly on the duration despite floating-point
    // rounding.
    for (long tick = 0; static_cast<double>(tick) * step <= duration + 1e-9; ++tick) {
      const double seconds = static_cast<double>(tick) * step;
      m_body += fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"black\"/>"
          "<text x=\"{0:.1f}\" y=\"{3:.1f}\" text-anchor=\"middle\">{4}</text>\n",
          x_of(seconds), axis_y, axis_y + 5, axis_y + 18, ClockText(seconds));
    }
    m_body += "</g>\n";
    double y = axis_y + 38;
    m_body += fmt::format(
        "<text class=\"axis-label\" x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">"
        "position on the tape (minutes:seconds)</text>\n",
        k_left + k_plot_width / 2, y);

    y += 24;
    double x = k_left;
    m_body += "<g class=\"legend\">\n";
    // Entries run on to a new row rather than past the plot's right edge.
    const auto legend = [&](const char* colour, std::string_view text) {
      const double width = 18 + TextWidth(text);
      // An entry wraps only if it is not already first in its row, so an entry wider than the plot
      // still gets drawn, on a row of its own.
      if (x > k_left && x + width > k_left + k_plot_width) {
        x = k_left;
        y += 20;
      }
      m_body += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"12\" height=\"12\" fill=\"{}\"/>"
          "<text x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
          x, y - 10, colour, x + 18, y, EscapeXml(text));
      x += width + 2 * k_label_gap;
    };
    // Every status in k_file_statuses gets an entry, whether or not a file on this tape has it.
    for (const FileStatus status : k_file_statuses) {
      legend(StatusColour(status), StatusText(status));
    }
    legend(k_undecoded_colour, "undecoded");
    m_body += "</g>\n";
    return y;
  }

  const TapePlot& m_plot;
  LengthRange m_range;
  std::vector<PlacedMark> m_marks;
  std::size_t m_mark_rows = 0;
  std::string m_body;
};

}  // namespace

// Sums all the bins (the overflow is not counted) and leaves out floor(0.1% of the total) pulses
// from each end. With 5000 pulses, up to 5 stray pulses at either end do not stretch the axis.
// Below 1000 pulses the tail is 0, and the range runs from the first to the last non-empty bin.
LengthRange VisibleLengths(const PulseHistogram& histogram, std::span<const ThresholdMark> marks) {
  uint64_t total = 0;
  for (int32_t length = 0; length < histogram.bins(); ++length) total += histogram.count(length);
  const auto tail = static_cast<uint64_t>(std::floor(k_tail_share * static_cast<double>(total)));
  int32_t first = histogram.bins();
  int32_t last = -1;
  uint64_t below = 0;
  for (int32_t length = 0; length < histogram.bins(); ++length) {
    below += histogram.count(length);
    // first becomes the shortest length at which the running count passes the tail.
    if (below > tail) {
      first = length;
      break;
    }
  }
  uint64_t above = 0;
  for (int32_t length = histogram.bins() - 1; length >= 0; --length) {
    above += histogram.count(length);
    if (above > tail) {
      last = length;
      break;
    }
  }
  for (const ThresholdMark& mark : marks) {
    // Marks widen the range outward to whole lengths, so every threshold line falls inside it.
    first = std::min(first, static_cast<int32_t>(std::floor(mark.length)));
    last = std::max(last, static_cast<int32_t>(std::ceil(mark.length)));
  }
  // Only reached with no pulses and no marks. The whole histogram is then shown.
  if (last < first) return {0, histogram.bins() - 1};
  const int32_t margin =
      std::max(k_min_margin, static_cast<int32_t>(std::lround((last - first) * k_margin_share)));
  return {std::max(0, first - margin), std::min(histogram.bins() - 1, last + margin)};
}

std::string PlotTapeSvg(const TapePlot& plot) {
  // A fresh writer per call, since SvgWriter builds up its body as it draws.
  return SvgWriter(plot).Write();
}

void WriteSvgFile(const std::filesystem::path& path, std::string_view document, bool overwrite) {
  try {
    AtomicFile file(path, overwrite ? Overwrite::Replace : Overwrite::Refuse);
    file.Write(document);
    file.Commit();
  } catch (const OutputError& error) {
    // Only OutputError is rewrapped as PlotError; any other exception passes through unchanged.
    throw PlotError(fmt::format("cannot write the plot: {}", error.what()));
  }
}

}  // namespace nastro::cli
