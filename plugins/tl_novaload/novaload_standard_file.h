// A standard Novaload file: a named header, then the data in sub-blocks of up to 256 bytes,
// each behind the checksum so far, and a final checkbyte.
#pragma once

#include <cstdint>

#include "novaload_stream.h"
#include "plugindef.h"

namespace tl_novaload {

// Reads the file whose name-length byte (the first header byte, after $AA) is given, into
// `file`, and reports it. NotAFile when the header and the first sub-block do not bear
// each other out.
Outcome ReadStandardFile(uint8_t name_length, TapeHeader& header, Delivery& file) noexcept;

}  // namespace tl_novaload
