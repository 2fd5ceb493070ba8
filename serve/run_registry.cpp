/*
 * Holds the server's runs under one mutex within the limits: MakeRoom first drops finished runs
 * past their lifetime, then the earliest-added finished runs while the list is too full, and
 * throws RegistryFull if the runs still working or kept would exceed their limits. Add makes room
 * and starts the run under the same lock, so two adds cannot both take the last place.
 */
#include "run_registry.h"

#include <algorithm>
#include <random>

namespace nastro::serve {

std::string RunRegistry::NewId() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  constexpr char k_hex[] = "0123456789abcdef";
  std::string id;
  for (int word = 0; word < 4; ++word) {
    uint32_t bits = device();
    // Each 32-bit word gives eight hex digits, lowest nibble first, so four words make a 32-digit
    // id.
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) id += k_hex[bits & 0xFU];
  }
  return id;
}

void RunRegistry::MakeRoom(std::size_t needed) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(m_runs, [&](const std::shared_ptr<ServeRun>& run) {
    return run->finished() && now - run->finished_at() > m_limits.lifetime;
  });
  while (m_runs.size() + needed > m_limits.max_kept) {
    const auto oldest =
        std::find_if(m_runs.begin(), m_runs.end(), [](const auto& run) { return run->finished(); });
    if (oldest == m_runs.end()) break;
    m_runs.erase(oldest);
  }
  const auto running = static_cast<std::size_t>(std::count_if(
      m_runs.begin(), m_runs.end(), [](const auto& run) { return !run->finished(); }));
  // needed counts the run about to be added, so with max_running 2 and two runs working, a third
  // is refused.
  if (running + needed > m_limits.max_running || m_runs.size() + needed > m_limits.max_kept) {
    throw RegistryFull("busy: " + std::to_string(running) +
                       (running == 1 ? " run is" : " runs are") +
                       " still working; wait for one to finish, or cancel one");
  }
}

void RunRegistry::CheckRoom() {
  std::lock_guard lock(m_mutex);
  // The lock is released on return, so room found here can be gone by the time Add checks again.
  MakeRoom(1);
}

void RunRegistry::Add(std::shared_ptr<ServeRun> run) {
  std::lock_guard lock(m_mutex);
  MakeRoom(1);
  run->Start();
  m_runs.push_back(std::move(run));
}

std::shared_ptr<ServeRun> RunRegistry::Find(const std::string& id) {
  std::lock_guard lock(m_mutex);
  const auto found = std::find_if(m_runs.begin(), m_runs.end(),
                                  [&id](const auto& run) { return run->id() == id; });
  return found == m_runs.end() ? nullptr : *found;
}

void RunRegistry::CancelAll() {
  std::lock_guard lock(m_mutex);
  for (const auto& run : m_runs) run->Cancel();
}

}  // namespace nastro::serve
