#include "staging_registry.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace nastro {
namespace {

constexpr std::size_t k_slots = 64;
constexpr std::size_t k_path_max = 4096;

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  std::array<char, k_path_max> path{};
};

std::array<Slot, k_slots> g_slots;

}  // namespace

void StagingRegistry::Add(const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (text.size() >= k_path_max) return;
  for (Slot& slot : g_slots) {
    bool expected = false;
    if (!slot.used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path.data(), text.c_str(), text.size() + 1);
    slot.ready.store(true, std::memory_order_release);
    return;
  }
  // More staging files at once than slots: this one is still removed on every normal
  // exit path, only not by a signal that kills the process.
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
  for (Slot& slot : g_slots) {
    if (slot.ready.load(std::memory_order_acquire)) unlink(slot.path.data());
  }
}

}  // namespace nastro
