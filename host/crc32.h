// The one CRC-32 of the project: tape and file checksums in `nastro info`, and the ZIP
// archives of the web page.
#pragma once

#include <cstdint>
#include <span>

namespace nastro {

// The CRC-32 of zlib, PNG, ZIP and `crc32(1)` (reflected, polynomial 0xEDB88320); pass the
// previous result to continue over more bytes.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace nastro
