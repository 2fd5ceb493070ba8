// Novaload Special: after $AA $55, a chain of pages back to back, each its page number,
// 256 bytes and a checksum of the two, until a page number of $00 (the trailing tone).
// Each contiguous run of pages is a file of its own.
#pragma once

#include <cstdint>

#include "novaload_stream.h"
#include "plugindef.h"

namespace tl_novaload {

// Where a chain stands between two searches: the page number of the next run's first
// block, already read when it ended the run before; 0 when no chain is under way.
struct Chain {
  uint8_t next_page = 0;
};

// Reads the run that begins with chain.next_page into `file` and reports it, leaving the
// chain at the next run's page number or ended. NotAFile when the chain ended before a run.
Outcome ReadSpecialRun(Chain& chain, TapeHeader& header, Delivery& file) noexcept;

}  // namespace tl_novaload
