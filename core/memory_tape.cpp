/*
 * Copies the given bytes into an anonymous memory file and names it by a /proc/self/fd path, which
 * stays valid while this object keeps the descriptor open.
 */
#include "memory_tape.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "tape_file.h"

namespace nastro::core {

MemoryTape::MemoryTape(std::span<const uint8_t> bytes) {
  m_fd = memfd_create("nastro-tape", MFD_CLOEXEC);
  if (m_fd < 0) throw TapeError("cannot hold the tape in memory");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(m_fd, bytes.data() + done, bytes.size() - done);
    // A failed or empty write closes the descriptor here, because a throwing constructor never
    // reaches the destructor.
    if (wrote <= 0) {
      close(m_fd);
      throw TapeError("cannot hold the tape in memory");
    }
    done += static_cast<std::size_t>(wrote);
  }
}

MemoryTape::~MemoryTape() {
  if (m_fd >= 0) close(m_fd);
}

std::filesystem::path MemoryTape::path() const {
  return "/proc/self/fd/" + std::to_string(m_fd);
}

}  // namespace nastro::core
