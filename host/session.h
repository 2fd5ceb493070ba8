// Session: one host driving one plug-in over one tape, through the C ABI only.
//
// The ABI's callbacks are plain C functions without a user pointer, so they find their
// session through a thread-local pointer: FindHeader and ReadByte make this session the
// current one on the calling thread for the length of the plug-in call, and restore the
// previous one afterwards. Any number of sessions may exist, one plug-in call at a time
// per thread, and sessions on different threads do not meet. A plug-in library keeps its
// decoder state at module level, so a library serves one session at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_library.h"
#include "plugindef.h"
#include "pulse_source.h"
#include "pulse_units.h"

namespace nastro {

struct ReportLine {
  std::string text;
  uint16_t value = 0;
  uint64_t pulse_index = 0;  // pulses served before the report
};

class Session {
 public:
  // An extra reason to answer IsStopped with true, given the pulses served so far. It is
  // asked only while the tape has not ended and no interrupt is pending.
  using StopRule = std::function<bool(uint64_t pulses_served)>;

  Session(const PluginLibrary& plugin, PulseSource& source);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() = default;

  void set_stop_rule(StopRule rule) { m_stop_rule = std::move(rule); }
  // A flag set from elsewhere (a signal handler) that stops the tape like its end does.
  void set_interrupt_flag(const std::atomic<bool>* flag) { m_interrupt = flag; }

  // Calls the plug-in's FindHeader. Returns true when it found a file, that is when it
  // reported the file's start address. Rethrows an error of the pulse source.
  bool FindHeader(TapeHeader& header);
  // Calls the plug-in's ReadByte. Rethrows an error of the pulse source.
  uint8_t ReadByte();

  // True once the source has run dry or the interrupt flag was seen.
  [[nodiscard]] bool tape_ended() const { return m_ended; }
  // GetPulse calls answered with a 0 because the tape had ended.
  [[nodiscard]] uint64_t pulses_after_end() const { return m_after_end; }
  // GetPulse calls answered so far, the zeros after the end included.
  [[nodiscard]] uint64_t pulses_served() const {
    return m_served_before_buffer + m_next + m_after_end;
  }
  // How long the tape has run so far, in seconds of host time.
  [[nodiscard]] double seconds_served() const;
  [[nodiscard]] uint64_t stop_questions() const { return m_stop_questions; }
  [[nodiscard]] const std::vector<ReportLine>& reports() const { return m_reports; }
  std::vector<ReportLine> TakeReports() { return std::exchange(m_reports, {}); }

 private:
  class Activation;

  static int32_t PLUGINDEF_CALL OnGetPulse() noexcept;
  static uint8_t PLUGINDEF_CALL OnIsStopped() noexcept;
  static void PLUGINDEF_CALL OnReport(const char* text, uint16_t value) noexcept;

  int32_t NextPulse() noexcept {
    if (m_next != m_filled) [[likely]]
      return m_buffer[m_next++];
    return Refill();
  }
  int32_t Refill() noexcept;
  bool IsStopped() noexcept;
  void EndTape() noexcept;
  void Report(const char* text, uint16_t value) noexcept;
  void RethrowSourceError();

  Symbols& m_symbols;
  PulseSource& m_source;
  StopRule m_stop_rule;
  const std::atomic<bool>* m_interrupt = nullptr;

  std::vector<int32_t> m_buffer;
  std::size_t m_next = 0;
  std::size_t m_filled = 0;
  uint64_t m_served_before_buffer = 0;
  // Summed as integers (SumUnits): exact, and vectorised, which keeps the per-chunk
  // bookkeeping off the per-pulse cost.
  int64_t m_units_before_buffer = 0;
  // The source's own exact time at the start and the end of the buffered chunk, when it
  // keeps one.
  std::optional<double> m_exact_before_buffer = 0.0;
  std::optional<double> m_exact_after_buffer = 0.0;
  uint64_t m_after_end = 0;
  bool m_ended = false;
  std::exception_ptr m_source_error;

  uint64_t m_stop_questions = 0;
  bool m_reported_file = false;
  std::vector<ReportLine> m_reports;
};

}  // namespace nastro
