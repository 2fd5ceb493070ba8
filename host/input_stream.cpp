/*
 * Reads a descriptor by polling it in 50 ms slices, so a stop flag is noticed even while a pipe
 * stays open and silent. ReadSome returns what one read gives. ReadFull calls it until the span is
 * full, the stream ends or a stop is seen.
 */
#include "input_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tape_file.h"

namespace nastro {
namespace {

// How often a wait for bytes looks at the stop flag.
constexpr int k_stop_check_ms = 50;

}  // namespace

InputStream::InputStream(int fd, std::string label, const std::atomic<bool>* stop)
    : m_fd(fd), m_label(std::move(label)), m_stop(stop) {}

std::size_t InputStream::ReadSome(std::span<uint8_t> out) {
  if (out.empty() || m_ended) return 0;
  for (;;) {
    if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) return 0;
    pollfd waiting{m_fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, k_stop_check_ms);
    if (ready < 0 && errno != EINTR) {
      throw TapeError(m_label + ": cannot read: " + std::generic_category().message(errno));
    }
    // A timeout or an interrupted poll goes back round, so the stop flag is checked again before
    // waiting further.
    if (ready <= 0) continue;
    const ssize_t got = read(m_fd, out.data(), out.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw TapeError(m_label + ": cannot read: " + std::generic_category().message(errno));
    }
    // Once read returns 0 the stream is marked ended, and later calls return 0 without polling.
    if (got == 0) m_ended = true;
    m_bytes_read += static_cast<uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

std::size_t InputStream::ReadFull(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t got = ReadSome(out.subspan(done));
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace nastro
