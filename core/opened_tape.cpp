#include "opened_tape.h"

#include <sys/mman.h>
#include <unistd.h>

#include "file_reader.h"

namespace nastro::core {

OpenedTape::OpenedTape(const TapeInput& input, const AudioOptions& options)
    : m_label(input.label), m_path(input.path.string()) {
  try {
    if (input.path.empty()) {
      m_memory_fd = memfd_create("nastro-tape", MFD_CLOEXEC);
      if (m_memory_fd < 0) throw TapeError(FileMessage(m_label, "cannot hold the tape in memory"));
      m_path = "/proc/self/fd/" + std::to_string(m_memory_fd);
      std::size_t done = 0;
      while (done < input.bytes.size()) {
        const ssize_t wrote =
            write(m_memory_fd, input.bytes.data() + done, input.bytes.size() - done);
        if (wrote <= 0) throw TapeError(FileMessage(m_label, "cannot hold the tape in memory"));
        done += static_cast<std::size_t>(wrote);
      }
    }
    m_tape = TapeFile::Open(m_path, options);
  } catch (const TapeError& error) {
    if (m_memory_fd >= 0) close(m_memory_fd);
    throw TapeError(InTermsOfLabel(error.what()));
  }
}

OpenedTape::~OpenedTape() {
  if (m_memory_fd >= 0) close(m_memory_fd);
}

std::string OpenedTape::InTermsOfLabel(std::string message) const {
  if (m_path.empty() || m_path == m_label) return message;
  for (std::size_t at = message.find(m_path); at != std::string::npos;
       at = message.find(m_path, at + m_label.size())) {
    message.replace(at, m_path.size(), m_label);
  }
  return message;
}

}  // namespace nastro::core
