// The staging files open right now, so that a signal that ends the process at once can
// still remove them. Kept in a fixed table that a signal handler may read: no allocation,
// no locks.
#pragma once

#include <filesystem>

namespace nastro {

class StagingRegistry {
 public:
  static void Add(const std::filesystem::path& path) noexcept;
  static void Remove(const std::filesystem::path& path) noexcept;
  // Unlinks every staging file still listed. Async-signal-safe.
  static void RemoveAllFromSignalHandler() noexcept;
};

}  // namespace nastro
