// An uploaded tape held in an unnamed memory file, so that the readers that open tapes by
// path (the TAP reader, libsndfile) can read it without it ever touching the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace nastro::serve {

class MemoryTape {
 public:
  // Throws std::runtime_error when the system has no room for it.
  explicit MemoryTape(std::span<const uint8_t> bytes);
  ~MemoryTape();
  MemoryTape(const MemoryTape&) = delete;
  MemoryTape& operator=(const MemoryTape&) = delete;

  [[nodiscard]] std::filesystem::path path() const;

 private:
  int m_fd = -1;
};

}  // namespace nastro::serve
