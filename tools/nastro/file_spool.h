// Holds the bytes of decoded files between the scan and the writing of the .prg files.
//
// nastro extract writes and reports files in tape order, which is known only once every
// plug-in has been over the tape. Kept in memory, the bytes would make a long tape full of
// programs cost memory in proportion to its length; the spool keeps them in an unnamed
// temporary file instead, which the system removes however the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace nastro::cli {

class FileSpool {
 public:
  // Where one file's bytes went. Bytes the spool could not write stay in memory.
  struct Entry {
    uint64_t offset = 0;
    std::size_t size = 0;
    bool on_disk = false;
    std::vector<uint8_t> in_memory;
  };

  FileSpool();

  Entry Keep(std::vector<uint8_t> bytes);
  // Hands the bytes back; throws std::runtime_error when the temporary file fails.
  std::vector<uint8_t> Take(Entry& entry);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> m_file;
  uint64_t m_end = 0;
};

}  // namespace nastro::cli
