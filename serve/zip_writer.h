// A ZIP archive of stored (uncompressed) entries, built in memory.
//
// Programs are a few KB each and barely compress, so storing them keeps the writer small
// and free of a compression library. Every entry has its CRC-32, sizes and a fixed
// timestamp, so the same files always give the same archive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nastro::serve {

class StoredZip {
 public:
  // `name` must already be a safe relative path: file and folder names parted by "/", none
  // of them empty, "." or "..", nor holding "\\", ":" or control bytes; it is checked.
  // Throws std::invalid_argument for an unsafe name or past the classic ZIP's limits
  // (65535 entries, 4 GB).
  void Add(const std::string& name, std::span<const uint8_t> bytes);
  // The whole archive: the entries, then the central directory.
  [[nodiscard]] std::string Finish() const;

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
  };
  std::string m_data;
  std::vector<Entry> m_entries;
};

}  // namespace nastro::serve
