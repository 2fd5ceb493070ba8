#include "session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nastro {
namespace {

constexpr std::size_t k_chunk_pulses = 16384;

thread_local Session* t_current = nullptr;

constexpr const char* k_start_address_report = "Start address:";

}  // namespace

// Makes a session current on this thread for the length of one plug-in call.
class Session::Activation {
 public:
  explicit Activation(Session& session) : m_previous(std::exchange(t_current, &session)) {}
  ~Activation() { t_current = m_previous; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  Session* m_previous;
};

Session::Session(const PluginLibrary& plugin, PulseSource& source)
    : m_symbols(plugin.symbols()), m_source(source), m_buffer(k_chunk_pulses) {}

bool Session::FindHeader(TapeHeader& header) {
  // Written before every search: a plug-in that hosts a sibling may have written its own
  // callbacks into a record that this session shares with it.
  m_symbols.GetPulse = &OnGetPulse;
  m_symbols.IsStopped = &OnIsStopped;
  m_symbols.Report = &OnReport;
  m_reported_file = false;
  {
    Activation active(*this);
    m_symbols.FindHeader(&header);
  }
  RethrowSourceError();
  return m_reported_file;
}

uint8_t Session::ReadByte() {
  uint8_t byte = 0;
  {
    Activation active(*this);
    byte = m_symbols.ReadByte();
  }
  RethrowSourceError();
  return byte;
}

double Session::seconds_served() const {
  const int64_t in_buffer = SumUnits(std::span(m_buffer).first(m_next));
  if (m_exact_after_buffer && m_exact_before_buffer) {
    // Exact at the chunk's ends, and in between the share of the chunk's units consumed.
    const int64_t buffer_units = SumUnits(std::span(m_buffer).first(m_filled));
    const double share =
        buffer_units > 0 ? static_cast<double>(in_buffer) / static_cast<double>(buffer_units) : 1.0;
    return *m_exact_before_buffer + share * (*m_exact_after_buffer - *m_exact_before_buffer);
  }
  return HostUnitsToSeconds(static_cast<double>(m_units_before_buffer + in_buffer));
}

int32_t PLUGINDEF_CALL Session::OnGetPulse() noexcept {
  return t_current->NextPulse();
}

uint8_t PLUGINDEF_CALL Session::OnIsStopped() noexcept {
  return t_current->IsStopped() ? 1 : 0;
}

void PLUGINDEF_CALL Session::OnReport(const char* text, uint16_t value) noexcept {
  t_current->Report(text, value);
}

int32_t Session::Refill() noexcept {
  if (!m_ended) {
    m_served_before_buffer += m_filled;
    m_units_before_buffer += SumUnits(std::span(m_buffer).first(m_filled));
    m_next = 0;
    m_filled = 0;
    m_exact_before_buffer = m_exact_after_buffer;
    try {
      m_filled = m_source.Read(m_buffer);
      m_exact_after_buffer = m_source.SecondsRead();
    } catch (...) {
      m_source_error = std::current_exception();
    }
    if (m_filled != 0) return m_buffer[m_next++];
    EndTape();
  }
  ++m_after_end;
  return 0;
}

bool Session::IsStopped() noexcept {
  ++m_stop_questions;
  if (!m_ended && m_interrupt != nullptr && m_interrupt->load(std::memory_order_relaxed)) {
    EndTape();
  }
  bool stop = m_ended;
  if (!stop && m_stop_rule) {
    try {
      stop = m_stop_rule(pulses_served());
    } catch (...) {
      m_source_error = std::current_exception();
      EndTape();
      stop = true;
    }
  }
  return stop;
}

void Session::EndTape() noexcept {
  // Pulses still buffered are dropped: from here on GetPulse answers 0.
  m_filled = m_next;
  m_ended = true;
}

void Session::Report(const char* text, uint16_t value) noexcept {
  // Every plug-in announces a file it hands over with its start address, and a search
  // that gives up under a stop reports none.
  if (text != nullptr && std::strcmp(text, k_start_address_report) == 0) m_reported_file = true;
  try {
    m_reports.push_back(ReportLine{text != nullptr ? text : "", value, pulses_served()});
  } catch (...) {
    m_source_error = std::current_exception();
  }
}

void Session::RethrowSourceError() {
  if (m_source_error) std::rethrow_exception(std::exchange(m_source_error, nullptr));
}

}  // namespace nastro
