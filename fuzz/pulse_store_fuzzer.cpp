// The pulse store: whatever pulses go in, in whatever chunks, in memory or spooled, a
// cursor reads the same pulses back in order, and tape times never run backwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pulse_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Each 5 bytes: a chunk boundary flag and a pulse; repeated to reach several blocks.
  std::vector<int32_t> pulses;
  std::vector<std::size_t> chunk_ends;
  for (std::size_t round = 0; round < 64 && size >= 5; ++round) {
    for (std::size_t i = 0; i + 5 <= size; i += 5) {
      int32_t pulse = 0;
      std::memcpy(&pulse, data + i + 1, sizeof pulse);
      if (round > 0 && pulse < 0) pulse = -pulse - 1;
      pulses.push_back(pulse < 0 ? 0 : pulse);
      if ((data[i] & 1) != 0) chunk_ends.push_back(pulses.size());
    }
    if (pulses.size() > nastro::core::PulseStore::k_block_pulses + 4096) break;
  }
  chunk_ends.push_back(pulses.size());

  // Every other input spools every block, so reading back from the spool is fuzzed too.
  nastro::core::PulseStore store(size % 2 == 0 ? 0
                                               : nastro::core::PulseStore::k_default_memory_budget);
  std::size_t begin = 0;
  double seconds = 0;
  for (const std::size_t end : chunk_ends) {
    if (end <= begin) continue;
    seconds += static_cast<double>(end - begin) * 1e-3;
    store.Append(std::span(pulses).subspan(begin, end - begin), seconds);
    begin = end;
  }
  store.Finish();

  const auto cursor = store.OpenCursor();
  std::vector<int32_t> back(4093);
  std::size_t at = 0;
  double last_time = 0;
  while (const std::size_t count = cursor->Read(back)) {
    for (std::size_t i = 0; i < count; ++i) {
      if (at + i >= pulses.size() || back[i] != pulses[at + i]) std::abort();
    }
    at += count;
    const double now = cursor->SecondsRead().value_or(0);
    if (now + 1e-9 < last_time) std::abort();
    last_time = now;
  }
  if (at != pulses.size() || store.pulse_count() != pulses.size()) std::abort();
  if (!pulses.empty() && store.SecondsAt(pulses.size() / 2) > store.duration_seconds() + 1e-9) {
    std::abort();
  }
  return 0;
}
