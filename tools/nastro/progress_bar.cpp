/*
 * Draws a one-line bar on stderr, redrawing it in place with a carriage return and
 * erase-to-end-of-line, and limits redraws with a steady clock. Update and Show both set m_drawn.
 * Clear and the destructor erase the line only when that flag says something is on it.
 */
#include "progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace nastro::cli {
namespace {

constexpr int k_bar_width = 30;
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);

}  // namespace

// A total of zero or less turns the bar off, which also keeps Update from dividing by zero.
ProgressBar::ProgressBar(bool enabled, double total)
    : m_enabled(enabled && total > 0), m_total(total) {}

ProgressBar::~ProgressBar() {
  Clear();
}

void ProgressBar::Update(std::string_view label, double done) {
  if (!m_enabled) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw always goes through because m_drawn starts false. Later ones wait until 100 ms
  // have passed since the last draw.
  if (m_drawn && now - m_last_draw < k_redraw_interval) return;
  m_last_draw = now;
  const double fraction = std::clamp(done / m_total, 0.0, 1.0);
  // Truncates: done 45 of a total of 100 gives fraction 0.45 and 13 of the 30 cells filled.
  const int filled = static_cast<int>(fraction * k_bar_width);
  // Padding an empty string to a width draws the cells: "#" up to filled, spaces after. \x1b[K
  // erases whatever a longer earlier line left behind.
  fmt::print(stderr, "\r[{:#<{}}{:<{}}] {:3.0f}% {}\x1b[K", "", filled, "", k_bar_width - filled,
             fraction * 100, label);
  std::fflush(stderr);
  m_drawn = true;
}

void ProgressBar::Show(std::string_view text) {
  if (!m_enabled) return;
  fmt::print(stderr, "\r{}\x1b[K", text);
  std::fflush(stderr);
  m_drawn = true;
  m_last_draw = std::chrono::steady_clock::now();
}

void ProgressBar::Clear() {
  if (!m_drawn) return;
  fmt::print(stderr, "\r\x1b[K");
  std::fflush(stderr);
  m_drawn = false;
}

bool ProgressBar::StderrIsTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

}  // namespace nastro::cli
