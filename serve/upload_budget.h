// The memory that uploads take, counted from their first byte: while they arrive and
// while their run works on them. The server takes a new upload only while the ones in
// hand leave room for it, so a few uploads held open cannot add up past the limit.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace nastro::serve {

class UploadBudget {
 public:
  explicit UploadBudget(std::size_t limit) : m_limit(limit) {}

  // Bytes one upload holds; given back when it goes.
  class Hold {
   public:
    explicit Hold(UploadBudget& budget) : m_budget(budget) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Takes more, up to `bytes` held in all; false (and nothing taken) when there is no
    // room for it.
    bool GrowTo(std::size_t bytes);
    [[nodiscard]] std::size_t bytes() const { return m_bytes; }

   private:
    UploadBudget& m_budget;
    std::size_t m_bytes = 0;
  };

  [[nodiscard]] std::size_t limit() const { return m_limit; }
  [[nodiscard]] std::size_t in_use() const;

 private:
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);

  const std::size_t m_limit;
  mutable std::mutex m_mutex;
  std::size_t m_in_use = 0;
};

}  // namespace nastro::serve
