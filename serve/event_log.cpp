/*
 * Formats server-sent event messages and shares them between writers and many readers behind one
 * mutex: Append numbers and keeps lasting events, SetProgress replaces the single progress message
 * and raises its version, Close ends both, and Read waits on the condition variable until a reader
 * has something new.
 */
#include "event_log.h"

#include <algorithm>

namespace nastro::serve {

std::string EventLog::Message(std::string_view id, std::string_view event, std::string_view data) {
  std::string text;
  if (!id.empty()) text.append("id: ").append(id).append("\n");
  text.append("event: ").append(event).append("\n");
  // JSON dumped on one line holds no newline; a stray one would end the message early.
  std::string line(data);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  text.append("data: ").append(line).append("\n\n");
  return text;
}

void EventLog::Append(std::string_view event, std::string_view data) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    // Ids count from 1: the third event, at index 2, has id 3, and a reader that already has it
    // asks from index 3.
    m_events.push_back(Message(std::to_string(m_events.size() + 1), event, data));
  }
  m_changed.notify_all();
}

void EventLog::SetProgress(std::string_view data) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_progress = Message("", "progress", data);
    ++m_progress_version;
  }
  m_changed.notify_all();
}

void EventLog::Close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

EventLog::Batch EventLog::Read(std::size_t from, uint64_t progress_seen,
                               std::chrono::milliseconds wait) const {
  std::unique_lock lock(m_mutex);
  const auto ready = [&] {
    return from < m_events.size() || m_progress_version > progress_seen || m_closed;
  };
  m_changed.wait_for(lock, wait, ready);
  Batch batch;
  batch.progress = progress_seen;
  // Once the log is closed, no progress is sent, only the lasting events the reader has not had.
  if (m_progress_version > progress_seen && !m_closed) {
    batch.text += m_progress;
    batch.progress = m_progress_version;
  }
  for (std::size_t i = from; i < m_events.size(); ++i) batch.text += m_events[i];
  // max keeps next from moving back when from is past the end of the log.
  batch.next = std::max(from, m_events.size());
  batch.ended = m_closed;
  return batch;
}

}  // namespace nastro::serve
