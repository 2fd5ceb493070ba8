// Bytes arriving on a file descriptor (a pipe, standard input) as they come, read once.
//
// Reading waits for bytes, but never past a stop: a run cancelled by Ctrl-C must not hang
// on a pipe that stays open and silent, so the wait looks at the stop flag now and then
// rather than relying on a signal to break it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nastro {

class InputStream {
 public:
  // `label` names the stream in messages; the descriptor stays the caller's.
  InputStream(int fd, std::string label, const std::atomic<bool>* stop = nullptr);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream() = default;

  // Waits for some bytes and returns how many it put in `out`; 0 at the end of the stream
  // or once `stop` is set. Throws TapeError naming the stream on a read error.
  std::size_t ReadSome(std::span<uint8_t> out);
  // Fills `out` unless the stream ends or stops first; returns how many it put there.
  std::size_t ReadFull(std::span<uint8_t> out);
  // Points the stop flag elsewhere (the run that reads it, once it is known).
  void SetStop(const std::atomic<bool>* stop) { m_stop = stop; }

  [[nodiscard]] const std::string& label() const { return m_label; }
  [[nodiscard]] uint64_t bytes_read() const { return m_bytes_read; }

 private:
  int m_fd;
  std::string m_label;
  const std::atomic<bool>* m_stop;
  uint64_t m_bytes_read = 0;
  bool m_ended = false;
};

}  // namespace nastro
