// What a run tells its page, as server-sent events.
//
// Lasting events (a tape done, a warning, the end) are kept in order, so a page that
// connects late or reconnects (EventSource does so by itself) gets all of them again from
// where it left off. Progress is not kept: only the latest counts, and a reader gets it
// when it has changed since the reader last saw it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nastro::serve {

class EventLog {
 public:
  // `data` is one line of JSON.
  void Append(std::string_view event, std::string_view data);
  void SetProgress(std::string_view data);
  // No more events; readers end once they have had every one.
  void Close();

  struct Batch {
    std::string text;       // SSE messages, ready to send
    std::size_t next = 0;   // the index to ask from next time
    uint64_t progress = 0;  // the progress version included (or already seen)
    bool ended = false;     // the log is closed and the reader has had everything
  };
  // The events from `from` on and the progress if newer than `progress_seen`; waits up
  // to `wait` when there is nothing new.
  Batch Read(std::size_t from, uint64_t progress_seen, std::chrono::milliseconds wait) const;

 private:
  static std::string Message(std::string_view id, std::string_view event, std::string_view data);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::string m_progress;
  uint64_t m_progress_version = 0;
  bool m_closed = false;
};

}  // namespace nastro::serve
