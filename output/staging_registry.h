// What the process has made on disk that must not outlive it (staging files, a tape's
// staging folder, the plug-ins' private copies), so that a signal that ends the process
// at once can still remove it. Kept in a fixed table that a signal handler may read: no
// allocation, no locks.
#pragma once

#include <signal.h>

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

// Holds back every signal on this thread while it lives: made around creating a file or
// folder and listing it, so that a stop signal taken here never finds it made and not
// yet listed. (Until the command runs threads of its own, this thread is the one that
// takes the signals.)
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t m_before{};
};

}  // namespace nastro
