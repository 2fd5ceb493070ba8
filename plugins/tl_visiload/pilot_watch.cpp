#include "pilot_watch.h"

#include <algorithm>

namespace tl_visiload {
namespace {

// Long pulses are at least this much longer than short ones (the seven speeds: about 2).
constexpr double k_least_ratio = 1.5;
// Every short (long) pulse of a pilot lies this close to the shorts' (longs') mean.
constexpr double k_spread = 0.3;

}  // namespace

void PilotWatch::Reset(uint8_t framing_bits) noexcept {
  m_framing_bits = std::clamp<uint8_t>(framing_bits, 1, k_most_framing_bits);
  m_period = 8 + std::size_t{m_framing_bits};
  m_length = 0;
  m_matched = 0;
}

bool PilotWatch::WindowIsPilot() noexcept {
  const std::size_t size = 2 * m_period;
  const int32_t* window = m_run + m_length - size;
  // Runs for every pulse of the tape: values, not positions, so the loop needs no branch.
  int32_t low = window[0];
  int32_t high = window[0];
  for (std::size_t i = 1; i < size; ++i) {
    low = std::min(low, window[i]);
    high = std::max(high, window[i]);
  }
  if (low <= 0 || high < low * k_least_ratio) return false;
  const double threshold = (low + high) / 2.0;
  double shorts = 0;
  double longs = 0;
  std::size_t long_count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const bool is_long = window[i] > threshold;
    // The same place in the next frame holds the same kind of pulse.
    if (i < m_period && is_long != (window[i + m_period] > threshold)) return false;
    if (is_long) {
      longs += window[i];
      ++long_count;
    } else {
      shorts += window[i];
    }
  }
  if (long_count != 2 * std::size_t{m_framing_bits}) return false;
  // The framing bits of a frame come together: one run of longs, the period round.
  std::size_t starts = 0;
  for (std::size_t i = 0; i < m_period; ++i) {
    const bool is_long = window[i] > threshold;
    const bool before = window[(i + m_period - 1) % m_period] > threshold;
    if (is_long && !before) ++starts;
  }
  if (starts != 1) return false;
  const double short_mean = shorts / static_cast<double>(size - long_count);
  const double long_mean = longs / static_cast<double>(long_count);
  for (std::size_t i = 0; i < size; ++i) {
    const double mean = window[i] > threshold ? long_mean : short_mean;
    if (window[i] < mean * (1 - k_spread) || window[i] > mean * (1 + k_spread)) return false;
  }
  m_short_mean = short_mean;
  m_long_mean = long_mean;
  return true;
}

bool PilotWatch::Feed(int32_t pulse) noexcept {
  if (m_length == k_run_capacity) {
    // A pilot already long enough: keep its latest pulses.
    std::copy(m_run + m_length - k_window, m_run + m_length, m_run);
    m_length = k_window;
  }
  m_run[m_length++] = pulse;
  if (m_length < 2 * m_period) return false;
  if (!WindowIsPilot()) {
    // A pilot may begin with any of the window's later pulses.
    const std::size_t keep = 2 * m_period - 1;
    std::copy(m_run + m_length - keep, m_run + m_length, m_run);
    m_length = keep;
    m_matched = 0;
    return false;
  }
  ++m_matched;
  return m_matched >= k_frames_needed * m_period;
}

}  // namespace tl_visiload
