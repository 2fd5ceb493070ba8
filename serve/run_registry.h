// The runs the server holds, by id: many tabs and uploads at once, within limits.
//
// A run's results stay for a while after it ends so that its page can still download
// them; past `lifetime`, or when room is needed for a new run, the oldest finished runs
// are dropped. Runs still working are never dropped: past `max_running` a new one is
// refused instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "serve_run.h"

namespace nastro::serve {

struct RegistryLimits {
  std::size_t max_kept = 32;    // runs held, working or finished
  std::size_t max_running = 8;  // runs working at once; bounds the uploads held in memory
  std::chrono::seconds lifetime{std::chrono::hours(1)};  // after a run has finished
};

// Refused for lack of room; the message says what to do.
class RegistryFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunRegistry {
 public:
  explicit RunRegistry(RegistryLimits limits) : m_limits(limits) {}

  // Throws RegistryFull when no room can be made. Cheap: call it before taking an upload.
  void CheckRoom();
  // Takes the run in and starts it. Throws RegistryFull.
  void Add(std::shared_ptr<ServeRun> run);
  [[nodiscard]] std::shared_ptr<ServeRun> Find(const std::string& id);
  void CancelAll();

  // 128 random bits in hex: ids no other page can guess.
  static std::string NewId();

 private:
  // Drops expired runs, then the oldest finished ones while `needed` more do not fit.
  void MakeRoom(std::size_t needed);

  RegistryLimits m_limits;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<ServeRun>> m_runs;  // oldest first
};

}  // namespace nastro::serve
