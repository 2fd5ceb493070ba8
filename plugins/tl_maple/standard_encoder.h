// The Commodore ROM's own tape format, piece by piece. The chiocciola encoder writes its
// loader with it, and tests build damaged tapes from the same pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format_registry.h"
#include "program.h"
#include "pulse_train.h"

namespace nastro::encode::standard {

// Pulse lengths in PAL cycles: short, medium and long, as the ROM writes them.
inline constexpr uint32_t k_short_cycles = KnownFormat("standard").bits.zero_cycles;
inline constexpr uint32_t k_medium_cycles = KnownFormat("standard").bits.one_cycles;
inline constexpr uint32_t k_long_cycles = KnownFormat("standard").long_cycles;

// Pulses in one byte: the new-byte marker, eight data bits and the check bit, as pairs.
inline constexpr std::size_t k_pulses_per_byte = 20;
inline constexpr uint8_t k_full_countdown = 9;
inline constexpr std::size_t k_header_length = 192;

// Header block types.
inline constexpr uint8_t k_type_relocatable_program = 1;
inline constexpr uint8_t k_type_data_block = 2;
inline constexpr uint8_t k_type_program = 3;
inline constexpr uint8_t k_type_data_header = 4;
inline constexpr uint8_t k_type_end_of_tape = 5;

// Leader lengths of a tape saved by the ROM, in short pulses.
inline constexpr std::size_t k_header_leader = 27136;
inline constexpr std::size_t k_data_leader = 5376;
inline constexpr std::size_t k_repeat_leader = 79;
inline constexpr std::size_t k_after_header_repeat = 78;
inline constexpr std::size_t k_trailer = 256;
inline constexpr double k_pause_seconds = 0.33;

void Leader(PulseTrain& tape, std::size_t short_pulses);
// The new-byte marker (long, medium), the bits least significant first, and the check bit
// (1 XOR all eight bits). A 0 is (short, medium), a 1 is (medium, short).
void Byte(PulseTrain& tape, uint8_t value);
// (long, short): no more bytes in this block.
void EndMarker(PulseTrain& tape);

// One recorded copy of a block: its countdown (0x89..0x81 for the first copy, 0x09..0x01
// for the repeat; countdown_from below 9 starts it part-way), the payload, the XOR of the
// payload and the end marker.
void BlockCopy(PulseTrain& tape, std::span<const uint8_t> payload, bool repeat,
               uint8_t countdown_from = k_full_countdown);

// The 192 bytes of a header block.
std::vector<uint8_t> HeaderPayload(uint8_t type, uint16_t start, uint16_t end,
                                   const TapeName& name);

// A whole file as the ROM saves it: the header block and the data block, each twice.
void AppendFile(PulseTrain& tape, const Program& program, uint8_t type = k_type_program);
// The same with a header block of the caller's (a commercial loader's boot keeps its code
// in the padding after the name).
void AppendFileWithHeader(PulseTrain& tape, std::span<const uint8_t> header,
                          const Program& program);

}  // namespace nastro::encode::standard
