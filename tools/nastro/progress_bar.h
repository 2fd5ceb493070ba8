// A one-line progress bar on stderr, redrawn in place, for long runs on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nastro::cli {

class ProgressBar {
 public:
  // `enabled` false makes every call a no-op (stderr is not a terminal, or the input is
  // short). `total` is the work in any unit, e.g. seconds of tape times passes.
  ProgressBar(bool enabled, double total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` counts from the start of the whole run. Redraws at most ten times a second.
  void Update(std::string_view label, double done);
  // A line of text in the bar's place (a live recording's meter), redrawn as Update is.
  void Show(std::string_view text);
  // Clears the line so that messages and the report start on a clean one.
  void Clear();

  // True when stderr is a terminal.
  static bool StderrIsTerminal();

 private:
  bool m_enabled;
  double m_total;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_last_draw{};
};

}  // namespace nastro::cli
