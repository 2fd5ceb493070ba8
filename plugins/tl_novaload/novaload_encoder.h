// Novaload tapes: `nastro make` writes standard files (they carry a name and any
// addresses); chains of Novaload Special pages are written for tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pulse_train.h"

namespace nastro::encode {

struct NovaloadPage {
  uint8_t number = 0;          // the high byte of its address
  std::vector<uint8_t> bytes;  // 256 of them
};

// One Novaload Special chain, pilot to trailing tone, with its pages in the order given.
void AppendNovaloadSpecialChain(PulseTrain& tape, std::span<const NovaloadPage> pages);

// The running checksum a standard Novaload file carries before each sub-block and at its
// end, over the bytes given: each one is the sum of all bytes before it.
uint8_t NovaloadSum(std::span<const uint8_t> bytes);

}  // namespace nastro::encode
