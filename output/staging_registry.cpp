#include "staging_registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nastro {
namespace {

constexpr std::size_t k_slots = 64;
constexpr std::size_t k_path_max = 4096;
// Deeper than anything the process makes (the plug-in copies are lane-N/plugins/FILE).
constexpr int k_max_depth = 8;

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> folder{false};
  std::array<char, k_path_max> path{};
};

std::array<Slot, k_slots> g_slots;

void Register(const std::filesystem::path& path, bool folder) noexcept {
  const std::string& text = path.native();
  if (text.size() >= k_path_max) return;
  for (Slot& slot : g_slots) {
    bool expected = false;
    if (!slot.used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
    slot.folder.store(folder, std::memory_order_relaxed);
    slot.ready.store(true, std::memory_order_release);
    return;
  }
  // More at once than slots: this one is still removed on every normal exit path, only
  // not by a signal that kills the process.
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what the open folder `fd` holds, `depth` folders deep at most, through
// getdents64 and unlinkat alone (readdir may allocate). Entries removed while the folder
// is being read may make a read skip others, so it is read again until nothing is left
// to remove.
void EmptyFolder(int fd, int depth) noexcept {
  // linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
  constexpr std::size_t k_length_at = 16;
  constexpr std::size_t k_name_at = 19;
  alignas(8) std::array<char, 4096> buffer;
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(fd, 0, SEEK_SET) != 0) return;
    for (;;) {
      const long got = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        uint16_t length = 0;
        std::memcpy(&length, buffer.data() + at + k_length_at, sizeof length);
        const char* name = buffer.data() + at + k_name_at;
        at += length == 0 ? static_cast<std::size_t>(got) : length;
        if (IsDotOrDotDot(name)) continue;
        if (unlinkat(fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if ((errno != EISDIR && errno != EPERM) || depth == 0) continue;
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        EmptyFolder(child, depth - 1);
        close(child);
        if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

void RemoveFolder(const char* path) noexcept {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  EmptyFolder(fd, k_max_depth);
  close(fd);
  rmdir(path);
}

}  // namespace

SignalsHeld::SignalsHeld() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &m_before);
}

SignalsHeld::~SignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

void StagingRegistry::Add(const std::filesystem::path& path) noexcept {
  Register(path, false);
}

void StagingRegistry::AddFolder(const std::filesystem::path& path) noexcept {
  Register(path, true);
}

void StagingRegistry::Remove(const std::filesystem::path& path) noexcept {
  for (Slot& slot : g_slots) {
    if (!slot.ready.load(std::memory_order_acquire)) continue;
    if (std::strcmp(slot.path.data(), path.c_str()) != 0) continue;
    slot.ready.store(false, std::memory_order_release);
    slot.used.store(false, std::memory_order_release);
    return;
  }
}

void StagingRegistry::RemoveAllFromSignalHandler() noexcept {
  // Files first: a staging file may lie in a staging folder.
  for (const bool folders : {false, true}) {
    for (Slot& slot : g_slots) {
      if (!slot.ready.load(std::memory_order_acquire)) continue;
      if (slot.folder.load(std::memory_order_relaxed) != folders) continue;
      if (folders) {
        RemoveFolder(slot.path.data());
      } else {
        unlink(slot.path.data());
      }
    }
  }
}

}  // namespace nastro
