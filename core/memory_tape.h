// A tape held in an unnamed memory file (an upload, standard input), so that the readers
// that open tapes by path (the TAP reader, libsndfile) can read it without it ever
// touching the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace nastro::core {

class MemoryTape {
 public:
  // Throws TapeError when the system has no room for it.
  explicit MemoryTape(std::span<const uint8_t> bytes);
  ~MemoryTape();
  MemoryTape(const MemoryTape&) = delete;
  MemoryTape& operator=(const MemoryTape&) = delete;

  [[nodiscard]] std::filesystem::path path() const;

 private:
  int m_fd = -1;
};

}  // namespace nastro::core
