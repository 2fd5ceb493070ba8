// tl_maple, bound for the length of one search, reading the tape for a Burner boot while a
// LeaderWatch looks at the same pulses for a block's lead-in. The sibling gets the host's
// pulses through the watch; once the watch has read a sync it is told to stop and gets no
// more pulses (0, the end of the tape), so the block after the sync is left for this
// plug-in. The sibling's own reports are dropped, but for the header block it tells of a
// boot, which is kept.
#pragma once

#include <cstdint>

#include "header_block.h"
#include "leader_watch.h"
#include "plugindef.h"

namespace tl_burner {

class BootReader {
 public:
  BootReader() = default;
  ~BootReader() { Release(); }
  BootReader(const BootReader&) = delete;
  BootReader& operator=(const BootReader&) = delete;
  BootReader(BootReader&&) = delete;
  BootReader& operator=(BootReader&&) = delete;

  // False when tl_maple cannot be loaded; the watch then reads the pulses alone.
  bool Bind() noexcept;
  void Release() noexcept;

  // Runs one search of the sibling (or, unbound, feeds the watch until it syncs or the
  // host says stop). True when the sibling read a header block whose padding carries
  // code; `block` then holds it.
  bool Search(LeaderWatch& watch, uint8_t (&block)[plugindef::k_header_block_length]) noexcept;

 private:
  void* m_handle = nullptr;
  Symbols* m_symbols = nullptr;
};

}  // namespace tl_burner
