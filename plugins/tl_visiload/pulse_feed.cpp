/*
 * Serves pulses from a put-back store before the host's stream, so pulses read ahead, such as a
 * pilot run, can be returned and read again in order.
 */
#include "pulse_feed.h"

#include <algorithm>

#include "plugin_record.h"

namespace tl_visiload {
namespace {

int32_t g_put_back[k_put_back_capacity];
std::size_t g_next = 0;
std::size_t g_count = 0;

}  // namespace

int32_t TakePulse() noexcept {
  if (g_next != g_count) return g_put_back[g_next++];
  return plugindef::NextPulse();
}

void PutBack(const int32_t* pulses, std::size_t count) noexcept {
  // Ahead of those put back earlier and not yet read again.
  const std::size_t waiting = std::min(g_count - g_next, k_put_back_capacity);
  // The store never holds more than its capacity; any excess is dropped from the end of the new
  // pulses.
  count = std::min(count, k_put_back_capacity - waiting);
  std::copy(g_put_back + g_next, g_put_back + g_next + waiting, g_put_back + count);
  std::copy(pulses, pulses + count, g_put_back);
  g_next = 0;
  g_count = count + waiting;
}

void DropPutBack() noexcept {
  g_next = 0;
  g_count = 0;
}

}  // namespace tl_visiload
