// What the process has made on disk that must not outlive it (staging files, a tape's
// staging folder, the plug-ins' private copies), so that a signal that ends the process
// at once can still remove it. Kept in a fixed table that a signal handler may read: no
// allocation, no locks.
#pragma once

#include <filesystem>

namespace nastro {

class StagingRegistry {
 public:
  // A staging file.
  static void Add(const std::filesystem::path& path) noexcept;
  // A folder of the process's own, removed with everything in it.
  static void AddFolder(const std::filesystem::path& path) noexcept;
  // A file or folder that was put in place, or removed, the normal way.
  static void Remove(const std::filesystem::path& path) noexcept;
  // Unlinks every staging file still listed, then removes every folder listed with what
  // it holds. Async-signal-safe: system calls only.
  static void RemoveAllFromSignalHandler() noexcept;
};

}  // namespace nastro
