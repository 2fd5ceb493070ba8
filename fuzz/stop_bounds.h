// How many pulses each plug-in may still read once the host answers stop for good.
//
// The figure is counted from the first question of the run of stop answers that lasts to
// the end, or from the start of the FindHeader call when every question in it answered
// stop, to the moment FindHeader returns. Each entry adds up the steps the plug-in still
// runs after a stop, in the worst case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nastro::fuzz {

inline constexpr uint64_t k_pulses_per_byte = 8;
// A bit hunt that has just been told to stop: at most the one bit it shifts in before it
// asks (a call that starts under a stop reads it before its first question).
inline constexpr uint64_t k_hunt_bit = 1;

// After a stop, SyncCountdown from N still compares the register with N, N-1, ... and
// reads one byte per comparison: N bytes when the whole countdown matches, fewer when it
// fails (then one more question, answered stop, and it returns).
constexpr uint64_t CountdownStep(uint64_t from) {
  return from * k_pulses_per_byte;
}

constexpr uint64_t Bytes(uint64_t count) {
  return count * k_pulses_per_byte;
}

// Com 64: the rest of the header sync, then the 192 header bytes whatever they hold, then
// the data block's sync, which hunts one bit and runs its countdown step.
inline constexpr uint64_t k_birch_bound =
    k_hunt_bit + CountdownStep(9) + Bytes(192) + k_hunt_bit + CountdownStep(9);

// Poke: the rest of the sync, then six header bytes (two addresses, the entry point).
inline constexpr uint64_t k_larch_bound = k_hunt_bit + CountdownStep(9) + Bytes(6);

// I Magnifici Sette: the marker sync still reads the byte after the pilot and the second
// marker byte, then the four address bytes.
inline constexpr uint64_t k_cedar_bound = k_hunt_bit + Bytes(2) + Bytes(4);

// Commodore standard: tl_maple asks about a stop before every run of 16 pulses and reads
// nothing once it has heard one, so it stops within one run. Its ReadByte serves the file
// from what FindHeader buffered and reads no pulses.
inline constexpr uint64_t k_maple_pulses_per_question = 16;
inline constexpr uint64_t k_maple_find_bound = k_maple_pulses_per_question;
inline constexpr uint64_t k_maple_read_byte_bound = 0;

// Caricamento chiocciola: the sibling's search, then the 94 loader bytes read through it
// whatever the search found, then its own SyncCountdown from 16.
inline constexpr uint64_t k_alder_loader_reads = 94;
inline constexpr uint64_t k_alder_bound = k_maple_find_bound +
                                          k_alder_loader_reads * k_maple_read_byte_bound +
                                          k_hunt_bit + CountdownStep(16);
// Without its sibling tl_alder reports and returns before reading any pulse.
inline constexpr uint64_t k_alder_alone_bound = 0;

struct StopBound {
  std::string_view plugin;
  uint64_t pulses;
};

inline constexpr std::array<StopBound, 5> k_stop_bounds{{
    {"tl_birch", k_birch_bound},
    {"tl_larch", k_larch_bound},
    {"tl_cedar", k_cedar_bound},
    {"tl_maple", k_maple_find_bound},
    {"tl_alder", k_alder_bound},
}};

inline std::optional<uint64_t> StopBoundFor(std::string_view plugin) {
  for (const StopBound& bound : k_stop_bounds) {
    if (bound.plugin == plugin) return bound.pulses;
  }
  return std::nullopt;
}

static_assert(k_birch_bound == 1682);
static_assert(k_larch_bound == 121);
static_assert(k_cedar_bound == 49);

}  // namespace nastro::fuzz
