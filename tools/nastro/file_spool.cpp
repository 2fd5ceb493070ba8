/*
 * Appends each kept file's bytes to one temporary file at the running end offset, and reads them
 * back later by that offset and size. Bytes that cannot be written stay inside the entry, so Take
 * works for both kinds of entry.
 */
#include "file_spool.h"

#include <stdexcept>
#include <utility>

namespace nastro::cli {

FileSpool::FileSpool() : m_file(std::tmpfile()) {}

FileSpool::Entry FileSpool::Keep(std::vector<uint8_t> bytes) {
  Entry entry;
  entry.size = bytes.size();
  // Empty input never touches the file. It stays in memory as an empty vector, with on_disk false.
  if (m_file != nullptr && !bytes.empty() &&
      std::fseek(m_file.get(), static_cast<long>(m_end), SEEK_SET) == 0 &&
      std::fwrite(bytes.data(), 1, bytes.size(), m_file.get()) == bytes.size()) {
    entry.offset = m_end;
    entry.on_disk = true;
    // The end only advances after a complete write, so a failed write leaves later entries packed
    // right after the last good one.
    m_end += bytes.size();
    return entry;
  }
  // No temporary file (or a full disk): memory still works, only less thriftily.
  entry.in_memory = std::move(bytes);
  return entry;
}

std::vector<uint8_t> FileSpool::Take(Entry& entry) {
  if (!entry.on_disk) return std::move(entry.in_memory);
  std::vector<uint8_t> bytes(entry.size);
  if (std::fseek(m_file.get(), static_cast<long>(entry.offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), m_file.get()) != bytes.size()) {
    throw std::runtime_error("cannot read back the decoded bytes from the temporary file");
  }
  return bytes;
}

}  // namespace nastro::cli
