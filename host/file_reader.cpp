/*
 * Reads a file's bytes in order through one buffer that is refilled only once every buffered byte
 * has been used, either from an opened file or from a read function such as a pipe's. Refill is
 * the only place that fetches more bytes and the only place a read error is raised.
 */
#include "file_reader.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tape_file.h"

namespace nastro {

std::string FileMessage(const std::filesystem::path& path, const std::string& problem) {
  return path.string() + ": " + problem;
}

FileReader::FileReader(const std::filesystem::path& path, std::size_t buffer_size)
    : m_path(path), m_buffer(buffer_size) {
  // Opened in binary mode, so the bytes arrive exactly as stored.
  m_file.reset(std::fopen(path.c_str(), "rb"));
  if (!m_file) {
    throw TapeError(
        FileMessage(path, std::string("cannot open: ") + std::generic_category().message(errno)));
  }
}

FileReader::FileReader(ReadFunction read, std::filesystem::path path, std::size_t buffer_size)
    : m_path(std::move(path)), m_read(std::move(read)), m_buffer(buffer_size) {}

bool FileReader::Refill() {
  // Reset before the fetch, so that on an empty fetch m_next equals m_filled at 0 and the next
  // read tries again.
  m_next = 0;
  if (m_read) {
    m_filled = m_read(m_buffer);
    return m_filled != 0;
  }
  m_filled = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file.get());
  // Zero bytes without a stream error means the end of the file, which returns false rather than
  // throwing.
  if (m_filled == 0 && std::ferror(m_file.get()) != 0) {
    throw TapeError(
        FileMessage(m_path, std::string("read error: ") + std::generic_category().message(errno)));
  }
  return m_filled != 0;
}

std::size_t FileReader::ReadSome(uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // Stops early at the end of the file, so the count returned can be less than size.
    if (m_next == m_filled && !Refill()) break;
    const std::size_t count = std::min(size - done, m_filled - m_next);
    std::memcpy(out + done, m_buffer.data() + m_next, count);
    m_next += count;
    done += count;
  }
  return done;
}

void FileReader::Skip(std::size_t bytes) {
  while (bytes > 0) {
    // Reaching the end of the file ends the skip quietly, with fewer bytes skipped than asked.
    if (m_next == m_filled && !Refill()) return;
    const std::size_t count = std::min(bytes, m_filled - m_next);
    m_next += count;
    bytes -= count;
  }
}

}  // namespace nastro
