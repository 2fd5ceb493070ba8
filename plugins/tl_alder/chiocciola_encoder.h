// "Caricamento chiocciola": a loader in the standard format whose own bytes carry the fast
// file's addresses, then the fast file behind a pilot and a countdown from 16.
#pragma once

#include <cstdint>
#include <vector>

#include "program.h"
#include "pulse_train.h"

namespace nastro::encode {

// The loader's 5th byte: how it finds the fast file's start address.
enum class ChiocciolaMode : uint8_t {
  // The start address sits in the loader's 76th (low) and 94th (high) bytes.
  AddressInLoader = 0xA5,
  // The fast file always starts at 0x0801; the loader holds only the end address.
  BasicStart = 0xAD,
};

inline constexpr uint16_t k_chiocciola_loader_start = 0x02BA;
inline constexpr uint16_t k_chiocciola_loader_end = 0x032C;
inline constexpr uint16_t k_chiocciola_basic_start = 0x0801;

// The loader's bytes for a fast file from start to end (end exclusive).
std::vector<uint8_t> ChiocciolaLoader(ChiocciolaMode mode, uint16_t start, uint16_t end);

// Throws EncodeError when mode is BasicStart and the program does not load at 0x0801.
void AppendChiocciolaFile(PulseTrain& tape, const Program& program, ChiocciolaMode mode);

}  // namespace nastro::encode
