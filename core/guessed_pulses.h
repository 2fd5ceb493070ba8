// Files whose bytes rest on pulses the reader guessed from below the hiss.
//
// Where a dropout takes a recording's cycles down into the hiss, the reader still turns
// the crossings it finds there into pulses, but the hiss, not the tape, placed them. A
// stretch of such guesses can come out wrong with the count of pulses kept, so that
// nothing looks damaged; and where one pulse is one bit, two of its wrong bits that fall
// on the same bit of two bytes cancel in an 8-bit XOR checksum. A file that holds such a
// stretch has bytes nothing has verified. A lone guessed crossing in hiss is not such a
// stretch: moving it lengthens one pulse and shortens the next, two neighbouring bits
// that no XOR lets cancel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pulse_store.h"
#include "scanner.h"

namespace nastro::core {

// A stretch of guessed pulses long enough to hold wrong bits on the same bit of two
// bytes: a byte's eight bits, one pulse each, and one more. Inside a dropout not every
// crossing comes out rough: a few pulses in a row may cross cleanly by chance and still
// belong to the stretch (on the worn cassette's Com 64 tape, gaps of 1 to 3; any gap
// from 2 to 5 gives the same robustness table).
inline constexpr uint64_t k_guessed_run = 9;
inline constexpr uint64_t k_guessed_gap = 3;

// Marks `unverified` every file reported ok whose stretch of tape, from its first pulse up
// to its end pulse, holds a stretch of k_guessed_run guessed pulses, unless its format
// checks each byte on its own. Returns a warning for each, naming the tape by `label`.
std::vector<std::string> DoubtGuessedFiles(std::vector<FoundFile>& files, const PulseStore& store,
                                           const std::string& label);

}  // namespace nastro::core
