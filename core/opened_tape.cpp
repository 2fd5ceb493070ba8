/*
 * Opens a tape from a live source, a file path, or bytes copied into a MemoryTape whose path
 * stands in for a file. Reader errors are rewritten to name the tape by its label.
 */
#include "opened_tape.h"

#include "file_reader.h"

namespace nastro::core {

OpenedTape::OpenedTape(const TapeInput& input, const AudioOptions& options,
                       const std::atomic<bool>* stop)
    : m_label(input.label), m_path(input.path.string()) {
  if (input.live) {
    m_live = input.live->Open(options, stop);
    return;
  }
  try {
    if (input.path.empty()) {
      try {
        // The memory file's message is prefixed with the label here; afterwards the path in m_path
        // is the memory file's.
        m_memory.emplace(input.bytes);
      } catch (const TapeError& error) {
        throw TapeError(FileMessage(m_label, error.what()));
      }
      m_path = m_memory->path().string();
    }
    m_tape = TapeFile::Open(m_path, options);
  } catch (const TapeError& error) {
    throw TapeError(InTermsOfLabel(error.what()));
  }
}

std::unique_ptr<PulseSource> OpenedTape::OpenPulses() {
  if (m_tape) return m_tape->OpenPulses();
  if (!m_live.pulses) throw TapeError(m_label + ": a live tape is read once");
  return std::move(m_live.pulses);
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
