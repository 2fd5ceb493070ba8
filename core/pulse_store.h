// A tape's pulses, decoded once and read by every pass.
//
// One producer appends the pulses as the reader decodes them; any number of cursors read
// them from the start at their own pace, each waiting for pulses not yet decoded. Pulses
// are kept compactly (one byte for a pulse shorter than 255 host units, which is nearly
// every pulse of a tape) in blocks; blocks beyond a small memory budget are spooled to an
// unnamed temporary file, so memory stays flat whatever the tape's length.
//
// Besides the pulses, the store keeps each block's exact tape time at both ends (from the
// reader, which knows it more exactly than the sum of rounded pulses), the starts of the
// tape's leaders (long runs of even pulses, where blocks begin), the pulse histogram, and
// the pulses the reader guessed from below the hiss (as runs: they come in dropouts).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "pulse_histogram.h"
#include "pulse_source.h"

namespace nastro::core {

class PulseStore {
 public:
  // Pulses per block: the unit of publishing to readers and of spooling.
  static constexpr std::size_t k_block_pulses = 1 << 15;
  // A leader is at least this many pulses in a row of about one length (a lone other pulse
  // allowed, as pilot bytes have): more than a trailer (Com 64's is 256), fewer than any
  // real pilot (US Gold's 64 bytes are 512 pulses, and its loader settles on 50 bytes).
  static constexpr uint64_t k_leader_min_pulses = 400;

  // Blocks held in memory before the store starts spooling: a tape of a few minutes never
  // touches the disk.
  static constexpr std::size_t k_default_memory_budget = std::size_t{1} << 20;

  explicit PulseStore(std::size_t memory_budget = k_default_memory_budget);
  ~PulseStore();
  PulseStore(const PulseStore&) = delete;
  PulseStore& operator=(const PulseStore&) = delete;

  // Producer side. Append takes the pulses that reach `end_seconds` of the recording.
  // Throws std::runtime_error when the spool cannot be written.
  void Append(std::span<const int32_t> pulses, std::optional<double> end_seconds);
  // No more pulses; `error` (a read error of the tape) is rethrown to every reader that
  // reaches the end.
  void Finish(std::exception_ptr error = nullptr);
  // Publishes the pulses appended so far to the readers, in a block shorter than the rest.
  void Flush();
  // Reads the whole source into the store, then finishes it; stops early when `cancel`
  // is set. Rethrows the source's error after finishing. A `live` source (a tape that
  // arrives as it plays) has its pulses published as they come, every k_live_publish, not
  // a block at a time.
  void Fill(PulseSource& source, const std::atomic<bool>* cancel = nullptr, bool live = false);
  static constexpr std::chrono::milliseconds k_live_publish{100};

  // Reader side: a fresh stream of the pulses from the start.
  class Cursor;
  [[nodiscard]] std::unique_ptr<PulseSource> OpenCursor(
      const std::atomic<bool>* cancel = nullptr) const;

  // Blocks until the store is finished.
  void WaitUntilFinished() const;
  [[nodiscard]] bool finished() const;
  [[nodiscard]] uint64_t pulse_count() const;
  [[nodiscard]] double duration_seconds() const;
  // Valid once finished.
  [[nodiscard]] const PulseHistogram& histogram() const { return m_histogram; }
  // The tape time at which pulse `index` begins.
  [[nodiscard]] double SecondsAt(uint64_t index) const;
  // Where leaders begin, as pulse indices, in order.
  [[nodiscard]] std::vector<uint64_t> LeaderStarts() const;
  // Producer side: pulses the reader guessed from below the hiss, by index, in order and
  // after those noted before (PulseSource::TakeGuessedPulses). Fill notes them itself.
  void NoteGuessedPulses(std::span<const uint64_t> pulses);
  // The longest stretch of guessed pulses among those from `first` up to `end`, from the
  // first guessed pulse to the last, where no more than `gap` pulses in a row between them
  // were not guessed.
  [[nodiscard]] uint64_t LongestGuessedStretch(uint64_t first, uint64_t end, uint64_t gap) const;
  // Bytes set aside in the spool (a found file's, while it waits its turn to be written),
  // so that memory does not grow with the files on a long tape.
  struct Stash {
    uint64_t offset = 0;
    uint32_t size = 0;
  };
  // Moves the bytes out to the spool; `bytes` is left empty. Throws TapeError.
  Stash StashBytes(std::vector<uint8_t>& bytes);
  [[nodiscard]] std::vector<uint8_t> UnstashBytes(const Stash& stash) const;

  // Memory held for pulses (not spooled), for benchmarks.
  [[nodiscard]] std::size_t bytes_in_memory() const;

 private:
  struct Block {
    uint64_t first_pulse = 0;
    uint32_t count = 0;
    int64_t units = 0;  // the sum of the block's pulses
    double start_seconds = 0;
    double end_seconds = 0;
    std::vector<uint8_t> bytes;  // empty once spooled
    uint64_t spool_offset = 0;
    uint32_t spool_size = 0;
  };

  void Publish(double end_seconds);
  // Follows the runs of even pulses through `pulses`, noting where each leader begins.
  void TrackLeaders(std::span<const int32_t> pulses);
  // Encodes `pulses` onto the block being built.
  void EncodePending(std::span<const int32_t> pulses);
  // Decodes block `index` into pulses. Throws when the spool cannot be read.
  void LoadBlock(std::size_t index, std::vector<int32_t>& pulses) const;
  // Appends bytes to the spool; returns where they went. Throws TapeError.
  uint64_t WriteSpool(std::span<const uint8_t> bytes);
  void ReadSpool(uint64_t offset, std::span<uint8_t> bytes) const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Block> m_blocks;  // published blocks
  bool m_finished = false;
  std::exception_ptr m_error;

  // Producer-only state: the block being built, as its encoded bytes (the vector's size
  // is room to write in; m_pending_size bytes are in use).
  std::vector<uint8_t> m_pending_bytes;
  std::size_t m_pending_size = 0;
  std::size_t m_pending_pulses = 0;
  int64_t m_pending_units = 0;
  double m_pending_start_seconds = 0;
  uint64_t m_pulses_total = 0;
  double m_time_so_far = 0;  // the tape time at the end of the pulses appended
  std::size_t m_memory_budget;
  std::size_t m_memory_bytes = 0;
  int m_spool_fd = -1;
  uint64_t m_spool_end = 0;  // guarded by m_spool_mutex, like the descriptor's opening
  mutable std::mutex m_spool_mutex;
  PulseHistogram m_histogram;
  // The current run of even pulses: pulses from low to low + width continue it; one from
  // pause up is a pause. A fresh store has no run (no pulse is that far above low). Wider
  // than a pulse, so that the bounds cannot overflow.
  struct Run {
    uint64_t start = 0;
    uint64_t length = 0;
    int64_t low = std::numeric_limits<int64_t>::min() / 2;
    uint64_t width = 0;
    int64_t pause = 0;
    bool missed = false;   // the last pulse was a lone one off the run's length
    int64_t previous = 0;  // the last pulse's length
  };
  Run m_run;
  uint64_t m_pulses_tracked = 0;
  std::vector<uint64_t> m_leader_starts;  // guarded by m_mutex once published
  // Guessed pulses, as runs from `first` up to `end`, in order; guarded by m_mutex.
  struct GuessedRun {
    uint64_t first = 0;
    uint64_t end = 0;
  };
  std::vector<GuessedRun> m_guessed;
};

}  // namespace nastro::core
