// One recorded copy of a standard-format block, as decoded from the pulses.
//
// A copy is kept as the bytes read, in runs of unbroken framing. Where damage broke the
// framing, the reader hunted for the next byte marker and started a new run; how many
// bytes the damage swallowed is first estimated from the tape time it took (every byte
// lasts the same time whatever its bits), then fixed by the copy's own structure: the
// countdown places the first run, the end marker places the last once the block's length
// is known, and runs in between are matched against the other copy of the block. Nothing
// is laid out by position in the pulse stream, so lost or extra pulses in one copy never
// shift the bytes after them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pulse_reader.h"

namespace tl_maple {

enum class ReadingKind : uint8_t { Missing, Unsound, Sound };

// One byte slot of a copy: not on tape, read with broken pairs, parity or framing, or
// read cleanly.
struct Reading {
  uint8_t value = 0;
  ReadingKind kind = ReadingKind::Missing;
};

enum class CopyEnd : uint8_t {
  Marker,             // the end marker, right after a cleanly framed byte
  MarkerAfterDamage,  // an end marker found while hunting for the framing after damage
  Leader,             // the framing was lost and the shorts of the next leader followed
  Full,               // more damage than a copy can record: the rest was read, not kept
  Cut,                // the host said stop first
};

// Bytes read with unbroken framing, each opened by its marker right after the one before.
struct Run {
  uint32_t first = 0;  // index of its first byte among the bytes kept
  uint32_t count = 0;
  int64_t opened = 0;       // tape time at the end of its first byte's marker
  int64_t last_opened = 0;  // the same for its last byte
  int32_t gap = 0;          // bytes the damage before it swallowed, estimated from time
  int32_t position = 0;     // payload index of its first byte; negative in the countdown
  bool fixed = false;       // placed by the countdown or the end marker, not by estimate
};

class BlockCopy {
 public:
  // Nine countdown bytes, up to nine of noise before a clipped countdown, the largest
  // program (65535 bytes) and its checksum.
  static constexpr std::size_t k_capacity = 9 + 9 + 65535 + 1;
  // A copy broken in more places than this is past saving; the rest of it is not kept.
  static constexpr std::size_t k_max_runs = 128;

  // Reading, in tape order. Begin opens the first byte at time `opened`; Add keeps the
  // byte just read; NextByte says the next byte opens at `opened`, with its framing
  // unbroken or not; End closes the copy. Resolve then finds the countdown.
  void Begin(int64_t opened) noexcept;
  void Add(uint8_t value, bool sound) noexcept {
    if (m_stored == k_capacity) m_full = true;
    if (m_full) return;
    m_bytes[m_stored] = value;
    m_sound[m_stored] = sound;
    ++m_stored;
    Run& run = m_runs[m_run_count - 1];
    run.last_opened = m_pending;
    ++run.count;
  }
  void NextByte(int64_t opened, bool framed) noexcept {
    if (framed && InStep(opened)) {
      m_clean_time += opened - m_pending;
      ++m_clean_frames;
      m_pending = opened;
    } else {
      Break(opened, framed);
    }
  }
  void End(CopyEnd end, int64_t at) noexcept;
  // Places the runs by time and finds the payload from the first clean countdown byte.
  // False when there is no countdown to go by, or no payload after it.
  bool Resolve() noexcept;

  [[nodiscard]] bool valid() const noexcept { return m_valid; }
  // Counted down from 0x09 rather than 0x89: the second recording of the block.
  [[nodiscard]] bool repeat() const noexcept { return m_repeat; }
  [[nodiscard]] CopyEnd end() const noexcept { return m_end; }
  // Clean countdown bytes that agree with each other.
  [[nodiscard]] uint32_t countdown_confirmations() const noexcept { return m_confirmations; }
  // Read in one run from countdown to end marker: its length is exact.
  [[nodiscard]] bool Unbroken() const noexcept;
  // Payload length, checksum included, as far as time tells it: exact when Unbroken().
  [[nodiscard]] int32_t EstimatedLength() const noexcept { return m_estimate; }
  // The payload lengths the copy could have: damage leaves room either way.
  [[nodiscard]] int32_t Low() const noexcept;
  [[nodiscard]] int32_t High() const noexcept;
  // The copy could hold a payload of `length` bytes (checksum included).
  [[nodiscard]] bool Matches(int32_t length) const noexcept;

  // Places the copy in a payload of `length` bytes: the last run ends at the end marker,
  // runs between are kept in order. False when the copy cannot be that block.
  bool Place(int32_t length) noexcept;
  // Moves each run placed only by estimate to where it agrees best with `other`.
  void AlignWith(const BlockCopy& other, int32_t length) noexcept;

  // One past the last payload byte read cleanly. Of a copy the tape cut off, what lies
  // beyond was never on it: the host serves nothing but zeros once the tape has ended,
  // and those never read as a clean byte.
  [[nodiscard]] int32_t Reach() const noexcept;

  // The reading of payload byte `index`.
  [[nodiscard]] Reading At(int32_t index) const noexcept {
    return m_run_count == 1 ? Within(m_runs[0], index) : Search(index);  // one run: undamaged
  }

  // (688 + 528) + 9 x (384 + 528) PAL cycles in host units: one byte at the nominal speed,
  // used until enough clean bytes have been timed on the tape itself.
  static constexpr double k_nominal_byte_time = 9424.0 * 44100.0 / 985248.0;
  static constexpr int64_t k_nominal_byte_units = (9424LL * 44100 + 985248 / 2) / 985248;

 private:
  static constexpr uint32_t k_frames_to_time = 4;
  // How far a byte may stray from the usual byte time and still be in step: two fifths,
  // well beyond the wow and flutter of a real deck, well short of one byte more or less.
  static constexpr int64_t k_tolerance_parts = 5;

  // A marker in step after a byte of the wrong length: damage that swallowed whole bytes
  // and, by chance, as many pulses as they hold. In integers: it runs once a byte.
  [[nodiscard]] bool InStep(int64_t opened) const noexcept {
    const int64_t took = opened - m_pending;
    const bool timed = m_clean_frames >= k_frames_to_time;
    const int64_t scaled = took * (timed ? m_clean_frames : 1) * k_tolerance_parts;
    const int64_t time = timed ? m_clean_time : k_nominal_byte_units;
    return scaled >= time * (k_tolerance_parts - 2) && scaled <= time * (k_tolerance_parts + 2);
  }
  // The framing broke before the byte opened at `opened`: a new run begins there.
  void Break(int64_t opened, bool framed) noexcept;
  [[nodiscard]] Reading Within(const Run& run, int32_t index) const noexcept {
    if (index < run.position || index >= run.position + static_cast<int32_t>(run.count)) return {};
    const uint32_t slot = run.first + static_cast<uint32_t>(index - run.position);
    return {m_bytes[slot], m_sound[slot] ? ReadingKind::Sound : ReadingKind::Unsound};
  }
  [[nodiscard]] Reading Search(int32_t index) const noexcept;

  bool PlaceEnd(int32_t length) noexcept;
  void AlignRun(uint32_t run, const BlockCopy& other, int32_t length) noexcept;
  [[nodiscard]] int32_t Leeway() const noexcept;
  void DropUnsoundRuns() noexcept;
  [[nodiscard]] double ByteTime() const noexcept;
  [[nodiscard]] int32_t SlotsBetween(int64_t from, int64_t to) const noexcept;
  [[nodiscard]] int32_t Agreement(const Run& run, int32_t position,
                                  const BlockCopy& other) const noexcept;

  std::array<Run, k_max_runs> m_runs{};
  int64_t m_begun = 0;    // opening time of the copy's first byte
  int64_t m_pending = 0;  // opening time of the byte being read
  int64_t m_clean_time = 0;
  int64_t m_ended = 0;
  uint32_t m_clean_frames = 0;
  uint32_t m_stored = 0;
  uint32_t m_run_count = 0;
  uint32_t m_anchor = 0;  // the run that holds the countdown byte the payload is found from
  int32_t m_estimate = 0;
  int32_t m_slack = 0;
  int32_t m_tail = 0;        // bytes estimated lost between the last run and the copy's end
  int32_t m_stored_end = 0;  // payload index after the last byte kept
  uint32_t m_breaks = 0;     // places past the countdown where the framing broke
  uint32_t m_confirmations = 0;
  std::array<uint8_t, k_capacity> m_bytes{};
  std::array<bool, k_capacity> m_sound{};
  CopyEnd m_end = CopyEnd::Cut;
  bool m_full = false;
  bool m_valid = false;
  bool m_repeat = false;
};

enum class ReadResult : uint8_t { Found, NotFound, Stopped };

// Reads the next block copy: a leader of short pulses, then bytes up to the end marker,
// whose countdown is checked. Gives NotFound when no copy has begun within search_limit
// pulses, and Stopped as soon as the reader is stopped; a copy cut short by the stop is
// then valid() when it got past its countdown. in_leader: the copy before ended in the
// shorts of a leader (CopyEnd::Leader), which damage may have left too short to be
// found again.
ReadResult ReadBlockCopy(PulseReader& reader, BlockCopy& copy, std::size_t search_limit,
                         bool in_leader = false) noexcept;

}  // namespace tl_maple
