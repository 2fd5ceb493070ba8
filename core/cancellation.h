// A flag that asks running work to wind down: set by a signal handler, a web page's
// Cancel button or a test. Setting it is async-signal-safe.
#pragma once

#include <atomic>

namespace nastro::core {

class Cancellation {
 public:
  static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

  void Cancel() noexcept { m_flag.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool cancelled() const noexcept { return m_flag.load(std::memory_order_relaxed); }
  // For code below the core that polls a plain flag (the plug-in sessions).
  [[nodiscard]] const std::atomic<bool>& flag() const noexcept { return m_flag; }

 private:
  std::atomic<bool> m_flag{false};
};

}  // namespace nastro::core
