#include "pulse_reader.h"

#include <algorithm>

#include "plugin_record.h"

namespace tl_freeload {
namespace {

using plugindef::HostSaysStop;
using plugindef::NextPulse;

// The host is asked about a stop before every byte's worth of pulses.
constexpr uint32_t k_pulses_per_question = 8;
// Fewer pilot bytes than a real loader's shortest leader: a clone's 64, and leaders cut
// short by a recorder that started late. Eight bits of the first one go into finding it.
constexpr uint32_t k_min_pilot_bytes = 10;
// Every timing of the family, at speeds from half to twice the nominal one, in host
// units: Ocean New F1's short pulse at twice the speed, the slow variant's long one at
// half of it.
constexpr int32_t k_min_short = 5;
constexpr int32_t k_max_long = 150;
// The long pulse of every timing is 1.5 to 2.3 times the short one.
constexpr double k_min_ratio = 1.3;
constexpr double k_max_ratio = 2.7;
// Within a pilot byte's window, the shorts and the longs each stay within half their
// own length of one another, and a clear step lies between the two.
constexpr int32_t k_spread_num = 3;
constexpr int32_t k_spread_den = 2;
constexpr int32_t k_step_num = 5;
constexpr int32_t k_step_den = 4;
// A pulse under this share of the short length is no bit of the block's (a glitch, or
// the hiss of a pause); a byte with this many of them is where the block ended.
constexpr double k_wild_share = 0.4;
constexpr int k_wild_per_byte = 3;
// A byte of the pilot that noise broke sends the hunt back to find the pilot again, as the
// loaders do; found again this soon, the pilot bytes before the break still count.
constexpr int k_resync_pulses = 24;
// A pulse this many times the long length is a pause.
constexpr double k_pause_longs = 3.0;

}  // namespace

void PulseReader::Begin() noexcept {
  m_until_question = 0;
  m_stopped = false;
  m_ended = false;
}

int32_t PulseReader::Next() noexcept {
  if (m_stopped || m_ended) return 0;
  if (m_until_question == 0) {
    m_until_question = k_pulses_per_question;
    if (HostSaysStop()) {
      m_stopped = true;
      return 0;
    }
  }
  --m_until_question;
  const int32_t pulse = NextPulse();
  if (pulse == 0) m_ended = true;
  return pulse;
}

void PulseReader::Learn(int32_t pulse, bool long_pulse) noexcept {
  if (pulse < m_wild_low || pulse >= m_pause) return;
  if (long_pulse) {
    m_long_sum += pulse;
    ++m_longs;
  } else {
    m_short_sum += pulse;
    ++m_shorts;
  }
}

void PulseReader::Settle() noexcept {
  const double short_mean = m_short_sum / m_shorts;
  const double long_mean = m_long_sum / m_longs;
  m_threshold = m_at_loaders_threshold ? k_format.threshold : (short_mean + long_mean) / 2;
  m_wild_low = k_wild_share * short_mean;
  m_pause = k_pause_longs * long_mean;
}

bool PulseReader::ReadPilotByte(uint8_t& byte) noexcept {
  byte = 0;
  for (int i = 0; i < 8; ++i) {
    const int32_t pulse = Next();
    if (pulse == 0) return false;
    const bool one = pulse > m_threshold;
    Learn(pulse, one);
    byte = static_cast<uint8_t>((byte << 1) | (one ? 1 : 0));
  }
  Settle();
  return true;
}

bool PulseReader::FindSync() noexcept {
  int filled = 0;
  uint32_t carried = 0;
  int resync_left = 0;
  for (;;) {
    const int32_t pulse = Next();
    if (pulse == 0) return false;
    if (resync_left > 0 && --resync_left == 0) carried = 0;
    std::copy(m_window + 1, m_window + k_window, m_window);
    m_window[k_window - 1] = pulse;
    if (filled < k_window) ++filled;
    // The window ends on the long pulse of a pilot byte: long, seven shorts, long.
    if (filled < k_window) continue;
    const int32_t previous = m_window[k_window - 2];
    const bool step = pulse * k_step_den > previous * k_step_num;
    if (!step && !(previous <= k_format.threshold && pulse > k_format.threshold)) continue;
    const int32_t* shorts = m_window + 1;
    const auto [short_min, short_max] = std::minmax_element(shorts, shorts + 7);
    const int32_t long_min = std::min(m_window[0], pulse);
    const int32_t long_max = std::max(m_window[0], pulse);
    if (*short_min < k_min_short || long_max > k_max_long) continue;
    if (*short_max * k_spread_den > *short_min * k_spread_num) continue;
    if (long_max * k_spread_den > long_min * k_spread_num) continue;
    m_short_sum = 0;
    for (int i = 0; i < 7; ++i) m_short_sum += shorts[i];
    m_long_sum = m_window[0] + pulse;
    m_shorts = 7;
    m_longs = 2;
    const double ratio = (m_long_sum / m_longs) / (m_short_sum / m_shorts);
    m_at_loaders_threshold = false;
    if (long_min * k_step_den <= *short_max * k_step_num || ratio < k_min_ratio) {
      m_at_loaders_threshold = *short_max <= k_format.threshold && long_min > k_format.threshold;
      if (!m_at_loaders_threshold) continue;
    }
    if (ratio > k_max_ratio) continue;
    Settle();

    // The long pulse is the second bit of a pilot byte; six short ones end it.
    uint8_t byte = 0x01;
    for (int i = 0; i < 6; ++i) {
      const int32_t bit_pulse = Next();
      if (bit_pulse == 0) return false;
      const bool one = bit_pulse > m_threshold;
      Learn(bit_pulse, one);
      byte = static_cast<uint8_t>((byte << 1) | (one ? 1 : 0));
    }
    filled = 0;
    if (byte != k_pilot_byte) continue;
    Settle();
    uint32_t pilot_bytes = 1 + carried;
    for (;;) {
      if (!ReadPilotByte(byte)) return false;
      if (byte != k_pilot_byte) break;
      ++pilot_bytes;
    }
    if (byte == k_sync_byte && pilot_bytes >= k_min_pilot_bytes) return true;
    carried = pilot_bytes;
    resync_left = k_resync_pulses;
  }
}

ByteRead PulseReader::ReadByte(uint8_t& byte) noexcept {
  byte = 0;
  int wild = 0;
  for (int i = 0; i < 8; ++i) {
    const int32_t pulse = Next();
    if (pulse == 0 || pulse >= m_pause) return ByteRead::Ended;
    if (pulse < m_wild_low && ++wild == k_wild_per_byte) return ByteRead::Ended;
    byte = static_cast<uint8_t>((byte << 1) | (pulse > m_threshold ? 1 : 0));
  }
  return ByteRead::Byte;
}

}  // namespace tl_freeload
