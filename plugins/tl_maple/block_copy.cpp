#include "block_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tl_maple {
namespace {

constexpr uint8_t k_first_copy_flag = 0x80;
constexpr uint8_t k_full_countdown = 9;
// A gap longer than this many bytes is a pause or a long stretch of noise; past it the
// exact figure no longer matters, and it keeps positions far from overflow.
constexpr int32_t k_far = 1 << 20;
// Bytes that a break may have lost outright, time and all, as where a tape was spliced or
// a recorder skipped, or gained as noise that lasted longer than the bytes it stood in
// for: about 75 ms.
constexpr int32_t k_lost_per_break = 8;
// How far a run is tried either side of where time put it, and on how many bytes the
// copies are compared there: enough to tell, little enough to keep a ruined copy quick.
constexpr int32_t k_max_reach = 32;
constexpr int32_t k_bytes_to_compare = 256;

}  // namespace

void BlockCopy::Begin(int64_t opened) noexcept {
  m_stored = 0;
  m_run_count = 1;
  m_runs[0] = Run{0, 0, opened, opened, 0, 0, false};
  m_anchor = 0;
  m_begun = opened;
  m_pending = opened;
  m_clean_time = 0;
  m_clean_frames = 0;
  m_ended = opened;
  m_estimate = 0;
  m_slack = 0;
  m_tail = 0;
  m_confirmations = 0;
  m_end = CopyEnd::Cut;
  m_full = false;
  m_valid = false;
  m_repeat = false;
}

void BlockCopy::Break(int64_t opened, bool framed) noexcept {
  // Framed but not in step: a marker after a byte of the wrong length.
  if (framed && m_stored > 0 && !m_full) m_sound[m_stored - 1] = false;
  if (!m_full) {
    if (m_run_count == k_max_runs) {
      m_full = true;
    } else {
      m_runs[m_run_count++] = Run{m_stored, 0, opened, opened, 0, 0, false};
    }
  }
  m_pending = opened;
}

void BlockCopy::End(CopyEnd end, int64_t at) noexcept {
  if (end == CopyEnd::Marker && !InStep(at)) {
    end = CopyEnd::MarkerAfterDamage;
    if (m_stored > 0 && !m_full) m_sound[m_stored - 1] = false;
  }
  m_end = m_full && end != CopyEnd::Cut ? CopyEnd::Full : end;
  m_ended = at;
}

void BlockCopy::DropUnsoundRuns() noexcept {
  while (m_run_count > 0 && m_runs[m_run_count - 1].count == 0) --m_run_count;
  // A run with no clean byte tells nothing, and its place is the least certain: its
  // marker may have been noise.
  uint32_t kept = 0;
  for (uint32_t k = 0; k < m_run_count; ++k) {
    const Run& run = m_runs[k];
    bool clean = false;
    for (uint32_t j = 0; j < run.count && !clean; ++j) clean = m_sound[run.first + j];
    if (clean) m_runs[kept++] = run;
  }
  m_run_count = kept;
}

double BlockCopy::ByteTime() const noexcept {
  if (m_clean_frames < k_frames_to_time) return k_nominal_byte_time;
  return static_cast<double>(m_clean_time) / static_cast<double>(m_clean_frames);
}

int32_t BlockCopy::SlotsBetween(int64_t from, int64_t to) const noexcept {
  const double slots = static_cast<double>(to - from) / ByteTime();
  if (!(slots > 0)) return 0;
  if (slots >= k_far) return k_far;
  return static_cast<int32_t>(std::lround(slots));
}

bool BlockCopy::Resolve() noexcept {
  m_valid = false;
  DropUnsoundRuns();
  if (m_run_count == 0) return false;

  // Slots from the copy's first byte, counted by time from the last byte opened by a
  // marker known to be real: one followed by another in step. A run of one byte may have
  // begun at noise that looked like a marker, off the bytes' grid.
  m_runs[0].position = SlotsBetween(m_begun, m_runs[0].opened);
  uint32_t reference = 0;
  for (uint32_t k = 1; k < m_run_count; ++k) {
    const Run& base = m_runs[reference];
    const Run& before = m_runs[k - 1];
    Run& run = m_runs[k];
    const int32_t base_last = base.position + static_cast<int32_t>(base.count) - 1;
    const int32_t after_before = before.position + static_cast<int32_t>(before.count);
    // At most k_max_runs gaps of k_far: far from overflow.
    run.position = std::max(after_before, base_last + SlotsBetween(base.last_opened, run.opened));
    run.gap = run.position - after_before;
    if (run.count > 1) reference = k;
  }

  // The first clean countdown byte says where the payload begins. A countdown clipped at
  // its start (0x86, 0x85, ...) still tells; the countdown bytes after it must agree
  // wherever they decoded cleanly.
  bool found = false;
  int32_t payload_offset = 0;
  uint8_t flag = 0;
  for (uint32_t k = 0; k < m_run_count && !found; ++k) {
    const Run& run = m_runs[k];
    for (uint32_t j = 0; j < run.count && !found; ++j) {
      const int32_t slot = run.position + static_cast<int32_t>(j);
      if (slot >= k_full_countdown) break;
      if (!m_sound[run.first + j]) continue;
      const uint8_t byte = m_bytes[run.first + j];
      flag = static_cast<uint8_t>(byte & k_first_copy_flag);
      const auto count = static_cast<uint8_t>(byte & ~k_first_copy_flag);
      if (count < 1 || count > k_full_countdown) return false;
      found = true;
      m_anchor = k;
      payload_offset = slot + count;
    }
  }
  if (!found) return false;
  // Checked within the run alone: time may put a later run in the countdown's place
  // when the damage before it cut out bytes with their time.
  m_confirmations = 0;
  const Run& anchor = m_runs[m_anchor];
  for (uint32_t j = 0; j < anchor.count; ++j) {
    const int32_t slot = anchor.position + static_cast<int32_t>(j);
    if (slot >= payload_offset) break;
    if (!m_sound[anchor.first + j]) continue;
    if (m_bytes[anchor.first + j] != static_cast<uint8_t>(flag | (payload_offset - slot))) {
      return false;
    }
    ++m_confirmations;
  }

  int32_t spanned = 0;
  for (uint32_t k = 0; k < m_run_count; ++k) {
    m_runs[k].position -= payload_offset;
    m_runs[k].fixed = k == m_anchor;
    if (k > m_anchor) spanned += m_runs[k].gap;
  }
  const Run& last = m_runs[m_run_count - 1];
  const int32_t stored_end = last.position + static_cast<int32_t>(last.count);
  if (stored_end < 1) return false;
  m_stored_end = stored_end;
  // Past the last byte kept: nothing after a clean end marker, else whatever the time to
  // the end of the copy holds beyond the one byte.
  m_tail = m_end == CopyEnd::Marker ? 0 : std::max(0, SlotsBetween(last.last_opened, m_ended) - 1);
  m_estimate = stored_end + m_tail;
  m_breaks = m_run_count - 1 - m_anchor + (m_end != CopyEnd::Marker ? 1 : 0);
  m_slack = m_breaks > 0 ? 1 + (spanned + m_tail) / 8 : 0;
  m_repeat = flag == 0;
  m_valid = true;
  return true;
}

bool BlockCopy::Unbroken() const noexcept {
  return m_valid && m_end == CopyEnd::Marker && m_run_count - 1 == m_anchor;
}

int32_t BlockCopy::Low() const noexcept {
  // Past damage at the end, noise can pass for an end marker or hide where the next
  // leader began: the copy may have ended anywhere after its last byte kept. Noise can
  // also add time where it stood in for bytes.
  return (m_end == CopyEnd::Marker ? m_estimate : m_stored_end) - Leeway();
}

int32_t BlockCopy::High() const noexcept {
  if (m_end == CopyEnd::Full || m_end == CopyEnd::Cut) return k_far;
  // Time tells the bytes that damage swallowed, not those cut out with their time.
  return m_estimate + Leeway();
}

int32_t BlockCopy::Leeway() const noexcept {
  return m_slack + static_cast<int32_t>(m_breaks) * k_lost_per_break;
}

bool BlockCopy::Matches(int32_t length) const noexcept {
  return m_valid && Low() <= length && length <= High();
}

bool BlockCopy::Place(int32_t length) noexcept {
  if (!m_valid) return false;
  const bool end_known =
      m_end == CopyEnd::Marker || (m_end == CopyEnd::MarkerAfterDamage && m_tail == 0);
  if (end_known && Matches(length) && PlaceEnd(length)) return true;
  // A copy that ended cleanly is exact: another length is another block. One whose end
  // was damaged or cut off keeps its runs where time put them; what lies past `length`
  // is not read.
  return m_end != CopyEnd::Marker;
}

bool BlockCopy::PlaceEnd(int32_t length) noexcept {
  // The last byte before the end marker is the checksum: the last run ends there, and
  // the runs between it and the countdown's run keep their order.
  Run& last = m_runs[m_run_count - 1];
  if (last.fixed) return last.position + static_cast<int32_t>(last.count) == length;
  int32_t room =
      length - (m_runs[m_anchor].position + static_cast<int32_t>(m_runs[m_anchor].count));
  for (uint32_t k = m_anchor + 1; k < m_run_count; ++k)
    room -= static_cast<int32_t>(m_runs[k].count);
  if (room < 0) return false;
  last.position = length - static_cast<int32_t>(last.count);
  last.fixed = true;
  for (uint32_t k = m_run_count - 2; k > m_anchor; --k) {
    m_runs[k].position = std::min(m_runs[k].position,
                                  m_runs[k + 1].position - static_cast<int32_t>(m_runs[k].count));
  }
  return true;
}

int32_t BlockCopy::Agreement(const Run& run, int32_t position,
                             const BlockCopy& other) const noexcept {
  int32_t score = 0;
  int32_t compared = 0;
  for (uint32_t j = 0; j < run.count && compared < k_bytes_to_compare; ++j) {
    if (!m_sound[run.first + j]) continue;
    const Reading theirs = other.At(position + static_cast<int32_t>(j));
    if (theirs.kind != ReadingKind::Sound) continue;
    score += theirs.value == m_bytes[run.first + j] ? 1 : -1;
    ++compared;
  }
  return score;
}

void BlockCopy::AlignWith(const BlockCopy& other, int32_t length) noexcept {
  // Backwards, then forwards: a run may only move as far as its neighbours let it, and
  // the neighbour in the way may itself be out of place.
  for (uint32_t k = m_run_count - 1; k > m_anchor; --k) AlignRun(k, other, length);
  for (uint32_t k = m_anchor + 1; k < m_run_count; ++k) AlignRun(k, other, length);
}

void BlockCopy::AlignRun(uint32_t k, const BlockCopy& other, int32_t length) noexcept {
  Run& run = m_runs[k];
  if (run.fixed) return;
  const Run& before = m_runs[k - 1];
  const int32_t lowest = before.position + static_cast<int32_t>(before.count);
  const int32_t highest = k + 1 < m_run_count
                              ? m_runs[k + 1].position - static_cast<int32_t>(run.count)
                              : std::max(lowest, length - 1);
  // Time is off by a little over a short gap, by more over a long one, and knows nothing
  // of bytes cut out with their time.
  const int32_t reach = std::min(k_max_reach, 2 + run.gap / 4 + k_lost_per_break);
  int32_t best = run.position;
  int32_t best_score = Agreement(run, best, other);
  for (int32_t shift = 1; shift <= reach; ++shift) {
    for (const int32_t candidate : {run.position - shift, run.position + shift}) {
      if (candidate < lowest || candidate > highest) continue;
      const int32_t score = Agreement(run, candidate, other);
      if (score > best_score) {
        best = candidate;
        best_score = score;
      }
    }
  }
  run.position = best;
}

int32_t BlockCopy::Reach() const noexcept {
  for (uint32_t k = m_run_count; k-- > 0;) {
    const Run& run = m_runs[k];
    for (uint32_t j = run.count; j-- > 0;) {
      if (m_sound[run.first + j]) return std::max(0, run.position + static_cast<int32_t>(j) + 1);
    }
  }
  return 0;
}

Reading BlockCopy::Search(int32_t index) const noexcept {
  const Run* begin = m_runs.data();
  const Run* end = begin + m_run_count;
  const Run* after = std::upper_bound(
      begin, end, index, [](int32_t value, const Run& run) { return value < run.position; });
  if (after == begin) return {};
  return Within(*(after - 1), index);
}

}  // namespace tl_maple
