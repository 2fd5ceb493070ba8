#include "pulse_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "pulse_units.h"
#include "tape_file.h"

namespace nastro::core {
namespace {

constexpr uint8_t k_long_pulse = 0xFF;

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

std::string SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// An unnamed file that the system removes however the process ends.
int OpenSpool() {
  const std::string folder = SpoolFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/.nastro-spool-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    throw TapeError("cannot keep the decoded pulses in " + folder + ": " + ErrnoText(errno) +
                    " (set TMPDIR to a folder with room)");
  }
  unlink(pattern.c_str());
  return fd;
}

// `kept` where `keep` is all ones, `other` where it is zero.
int64_t Select(uint64_t keep, int64_t kept, int64_t other) {
  return static_cast<int64_t>((static_cast<uint64_t>(kept) & keep) |
                              (static_cast<uint64_t>(other) & ~keep));
}

// Bytes a pulse takes at most: the marker and four bytes of value.
constexpr std::size_t k_max_encoded_pulse = 5;

// Writes the pulses' encoding at `out`, which has room for k_max_encoded_pulse bytes a
// pulse; returns the end of what it wrote.
uint8_t* Encode(std::span<const int32_t> pulses, uint8_t* out) {
  for (const int32_t pulse : pulses) {
    const auto value = static_cast<uint32_t>(pulse);
    if (value < k_long_pulse) [[likely]] {
      *out++ = static_cast<uint8_t>(value);
      continue;
    }
    *out++ = k_long_pulse;
    for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<uint8_t>(value >> shift);
  }
  return out;
}

void Decode(std::span<const uint8_t> bytes, std::vector<int32_t>& pulses) {
  // Never more pulses than bytes: sized once, written through a pointer.
  pulses.resize(bytes.size());
  int32_t* out = pulses.data();
  for (std::size_t i = 0; i < bytes.size();) {
    const uint8_t byte = bytes[i++];
    if (byte != k_long_pulse) [[likely]] {
      *out++ = byte;
      continue;
    }
    uint32_t value = 0;
    for (int shift = 0; shift < 32 && i < bytes.size(); shift += 8) {
      value |= static_cast<uint32_t>(bytes[i++]) << shift;
    }
    *out++ = static_cast<int32_t>(value);
  }
  pulses.resize(static_cast<std::size_t>(out - pulses.data()));
}

}  // namespace

class PulseStore::Cursor final : public PulseSource {
 public:
  Cursor(const PulseStore& store, const std::atomic<bool>* cancel)
      : m_store(store), m_cancel(cancel) {}

  std::size_t Read(std::span<int32_t> out) override {
    if (m_next == m_pulses.size() && !NextBlock()) return 0;
    const std::size_t count = std::min(out.size(), m_pulses.size() - m_next);
    const auto pulses = std::span(m_pulses).subspan(m_next, count);
    std::copy(pulses.begin(), pulses.end(), out.begin());
    m_units_in_block += SumUnits(pulses);
    m_next += count;
    return count;
  }

  [[nodiscard]] std::optional<double> SecondsRead() const override {
    if (m_block_units <= 0) return m_block_end;
    const double share = static_cast<double>(m_units_in_block) / static_cast<double>(m_block_units);
    return m_block_start + share * (m_block_end - m_block_start);
  }

 private:
  bool NextBlock() {
    std::unique_lock lock(m_store.m_mutex);
    m_store.m_changed.wait(lock, [this] {
      return m_block < m_store.m_blocks.size() || m_store.m_finished ||
             (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed));
    });
    if (m_block >= m_store.m_blocks.size()) {
      if (m_store.m_error) std::rethrow_exception(m_store.m_error);
      return false;
    }
    const Block& block = m_store.m_blocks[m_block];
    m_block_start = block.start_seconds;
    m_block_end = block.end_seconds;
    m_block_units = block.units;
    lock.unlock();
    m_store.LoadBlock(m_block, m_pulses);
    ++m_block;
    m_next = 0;
    m_units_in_block = 0;
    return !m_pulses.empty();
  }

  const PulseStore& m_store;
  const std::atomic<bool>* m_cancel;
  std::vector<int32_t> m_pulses;
  std::size_t m_next = 0;
  std::size_t m_block = 0;
  double m_block_start = 0;
  double m_block_end = 0;
  int64_t m_block_units = 0;
  int64_t m_units_in_block = 0;
};

PulseStore::PulseStore(std::size_t memory_budget) : m_memory_budget(memory_budget) {}

PulseStore::~PulseStore() {
  if (m_spool_fd >= 0) close(m_spool_fd);
}

void PulseStore::Append(std::span<const int32_t> pulses, std::optional<double> end_seconds) {
  // The reader's exact time is known at the end of each chunk it hands over; a block that
  // ends inside a chunk takes its share of the chunk's time by its share of the units.
  const int64_t chunk_units = SumUnits(pulses);
  const double chunk_start = m_time_so_far;
  const double chunk_end = end_seconds
                               ? *end_seconds
                               : chunk_start + HostUnitsToSeconds(static_cast<double>(chunk_units));
  int64_t units_done = 0;
  for (std::size_t i = 0; i < pulses.size();) {
    const std::size_t take = std::min(pulses.size() - i, k_block_pulses - m_pending_pulses);
    const auto part = pulses.subspan(i, take);
    TrackLeaders(part);
    m_histogram.Add(part);
    EncodePending(part);
    const int64_t part_units = SumUnits(part);
    m_pending_units += part_units;
    units_done += part_units;
    i += take;
    if (m_pending_pulses == k_block_pulses) {
      const double share = chunk_units > 0
                               ? static_cast<double>(units_done) / static_cast<double>(chunk_units)
                               : 1.0;
      Publish(chunk_start + share * (chunk_end - chunk_start));
    }
  }
  m_time_so_far = chunk_end;
}

void PulseStore::TrackLeaders(std::span<const int32_t> pulses) {
  // Kept in locals and updated through masks rather than branches: on data, where runs end
  // every few pulses, a branch would be mispredicted at every other pulse (GCC turns
  // selects on one condition back into a branch).
  Run run = m_run;
  const uint64_t first_index = m_pulses_tracked;
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    // A pilot byte such as 0x02 puts one long pulse among seven short ones, so a lone pulse
    // off the run's length is part of it; two in a row (data) end it, and so does a pause,
    // which would otherwise join a trailer to the next file's pilot.
    const int64_t length = pulses[i];
    const bool off_length = static_cast<uint64_t>(length - run.low) > run.width;
    const bool restart = off_length & (run.missed | (length >= run.pause));
    // All ones while the run goes on, zero where a new one starts at this pulse.
    const uint64_t keep = uint64_t{restart} - 1;
    // The bounds of a run that starts here (length >> 3 differs from length / 8 only
    // where both are below 2).
    const int64_t eighth = length >> 3;
    const int64_t tolerance = eighth + ((2 - eighth) & -static_cast<int64_t>(eighth < 2));
    const int64_t low = length - tolerance;
    const int64_t pause = std::min<int64_t>(3 * length, std::numeric_limits<int32_t>::max());
    // The lone pulse that went before, taken off the old run, is the new run's first when
    // it has the new run's length: a pilot after a pause or after data begins at its own
    // first pulse, and a tape cleaned from its leader starts rewrites that pulse too.
    const bool joins =
        restart & run.missed &
        (static_cast<uint64_t>(run.previous - low) <= static_cast<uint64_t>(2 * tolerance));
    const auto lone_pulse_joins = uint64_t{joins};
    run.missed = off_length & !restart;
    run.previous = length;
    run.start = (run.start & keep) | ((first_index + i - lone_pulse_joins) & ~keep);
    run.length = (run.length & keep) + 1 + lone_pulse_joins;
    run.low = Select(keep, run.low, low);
    run.width = (run.width & keep) | (static_cast<uint64_t>(2 * tolerance) & ~keep);
    run.pause = Select(keep, run.pause, pause);
    // A run reaches the leader length once; only a restart begins another.
    if (run.length == k_leader_min_pulses) [[unlikely]] {
      std::lock_guard lock(m_mutex);
      m_leader_starts.push_back(run.start);
    }
  }
  m_run = run;
  m_pulses_tracked = first_index + pulses.size();
}

void PulseStore::EncodePending(std::span<const int32_t> pulses) {
  const std::size_t room = m_pending_size + k_max_encoded_pulse * pulses.size();
  if (m_pending_bytes.size() < room) m_pending_bytes.resize(room);
  uint8_t* const begin = m_pending_bytes.data() + m_pending_size;
  m_pending_size += static_cast<std::size_t>(Encode(pulses, begin) - begin);
  m_pending_pulses += pulses.size();
}

void PulseStore::Publish(double end_seconds) {
  if (m_pending_pulses == 0) return;
  Block block;
  block.first_pulse = m_pulses_total;
  block.count = static_cast<uint32_t>(m_pending_pulses);
  block.units = m_pending_units;
  block.start_seconds = m_pending_start_seconds;
  block.end_seconds = std::max(end_seconds, block.start_seconds);
  const auto bytes = std::span<const uint8_t>(m_pending_bytes).first(m_pending_size);
  if (m_memory_bytes + bytes.size() > m_memory_budget) {
    block.spool_offset = WriteSpool(bytes);
    block.spool_size = static_cast<uint32_t>(bytes.size());
  } else {
    block.bytes.assign(bytes.begin(), bytes.end());
    m_memory_bytes += bytes.size();
  }
  m_pulses_total += block.count;
  m_pending_start_seconds = block.end_seconds;
  m_pending_size = 0;
  m_pending_pulses = 0;
  m_pending_units = 0;
  {
    std::lock_guard lock(m_mutex);
    m_blocks.push_back(std::move(block));
  }
  m_changed.notify_all();
}

uint64_t PulseStore::WriteSpool(std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_spool_mutex);
  if (m_spool_fd < 0) m_spool_fd = OpenSpool();
  const uint64_t offset = m_spool_end;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = pwrite(m_spool_fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      throw TapeError("cannot keep the decoded pulses in " + SpoolFolder() + ": " +
                      ErrnoText(errno) + " (set TMPDIR to a folder with room)");
    }
    done += static_cast<std::size_t>(wrote);
  }
  m_spool_end += bytes.size();
  return offset;
}

void PulseStore::ReadSpool(uint64_t offset, std::span<uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(m_spool_fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw TapeError("cannot read back the decoded pulses: " +
                      (got == 0 ? std::string("the spool is short") : ErrnoText(errno)));
    }
    done += static_cast<std::size_t>(got);
  }
}

PulseStore::Stash PulseStore::StashBytes(std::vector<uint8_t>& bytes) {
  const Stash stash{WriteSpool(bytes), static_cast<uint32_t>(bytes.size())};
  std::vector<uint8_t>().swap(bytes);
  return stash;
}

std::vector<uint8_t> PulseStore::UnstashBytes(const Stash& stash) const {
  std::vector<uint8_t> bytes(stash.size);
  ReadSpool(stash.offset, bytes);
  return bytes;
}

void PulseStore::LoadBlock(std::size_t index, std::vector<int32_t>& pulses) const {
  uint64_t offset = 0;
  uint32_t size = 0;
  {
    std::lock_guard lock(m_mutex);
    const Block& block = m_blocks[index];
    if (!block.bytes.empty() || block.spool_size == 0) {
      Decode(block.bytes, pulses);
      return;
    }
    offset = block.spool_offset;
    size = block.spool_size;
  }
  std::vector<uint8_t> bytes(size);
  ReadSpool(offset, bytes);
  Decode(bytes, pulses);
}

void PulseStore::Finish(std::exception_ptr error) {
  try {
    Publish(m_time_so_far);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_error = error;
  }
  m_changed.notify_all();
}

void PulseStore::Flush() {
  Publish(m_time_so_far);
}

void PulseStore::Fill(PulseSource& source, const std::atomic<bool>* cancel, bool live) {
  std::vector<int32_t> chunk(k_block_pulses);
  std::exception_ptr error;
  auto published = std::chrono::steady_clock::now();
  try {
    while (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) {
      const std::size_t count = source.Read(chunk);
      // The reader judges the last crossings only once it has met the end.
      NoteGuessedPulses(source.TakeGuessedPulses());
      if (count == 0) break;
      Append(std::span(chunk).first(count), source.SecondsRead());
      if (live && std::chrono::steady_clock::now() - published >= k_live_publish) {
        Flush();
        published = std::chrono::steady_clock::now();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  Finish(error);
  if (error) std::rethrow_exception(error);
}

void PulseStore::NoteGuessedPulses(std::span<const uint64_t> pulses) {
  if (pulses.empty()) return;
  std::lock_guard lock(m_mutex);
  for (const uint64_t pulse : pulses) {
    if (!m_guessed.empty() && m_guessed.back().end >= pulse) {
      m_guessed.back().end = std::max(m_guessed.back().end, pulse + 1);
    } else {
      m_guessed.push_back({pulse, pulse + 1});
    }
  }
}

uint64_t PulseStore::LongestGuessedStretch(uint64_t first, uint64_t end, uint64_t gap) const {
  std::lock_guard lock(m_mutex);
  uint64_t longest = 0;
  uint64_t stretch_first = 0;
  uint64_t stretch_end = 0;
  // The runs that end after `first`, up to the first that begins at `end` or later.
  auto run =
      std::upper_bound(m_guessed.begin(), m_guessed.end(), first,
                       [](uint64_t pulse, const GuessedRun& next) { return pulse < next.end; });
  for (; run != m_guessed.end() && run->first < end; ++run) {
    const uint64_t run_first = std::max(run->first, first);
    if (stretch_end == 0 || run_first > stretch_end + gap) stretch_first = run_first;
    stretch_end = std::min(run->end, end);
    longest = std::max(longest, stretch_end - stretch_first);
  }
  return longest;
}

std::unique_ptr<PulseSource> PulseStore::OpenCursor(const std::atomic<bool>* cancel) const {
  return std::make_unique<Cursor>(*this, cancel);
}

void PulseStore::WaitUntilFinished() const {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_finished; });
}

bool PulseStore::finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

uint64_t PulseStore::pulse_count() const {
  std::lock_guard lock(m_mutex);
  return m_blocks.empty() ? 0 : m_blocks.back().first_pulse + m_blocks.back().count;
}

double PulseStore::duration_seconds() const {
  std::lock_guard lock(m_mutex);
  return m_blocks.empty() ? 0.0 : m_blocks.back().end_seconds;
}

double PulseStore::SecondsAt(uint64_t index) const {
  std::size_t found = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_blocks.empty()) return 0;
    const Block& last = m_blocks.back();
    if (index >= last.first_pulse + last.count) return last.end_seconds;
    // Blocks are of k_block_pulses but where a live tape's pulses were published early.
    const auto after = std::upper_bound(
        m_blocks.begin(), m_blocks.end(), index,
        [](uint64_t pulse, const Block& block) { return pulse < block.first_pulse; });
    found = static_cast<std::size_t>(after - m_blocks.begin()) - 1;
  }
  std::vector<int32_t> pulses;
  LoadBlock(found, pulses);
  std::lock_guard lock(m_mutex);
  const Block& block = m_blocks[found];
  int64_t units = 0;
  for (uint64_t i = block.first_pulse; i < index; ++i) units += pulses[i - block.first_pulse];
  if (block.units <= 0) return block.start_seconds;
  return block.start_seconds + static_cast<double>(units) / static_cast<double>(block.units) *
                                   (block.end_seconds - block.start_seconds);
}

std::vector<uint64_t> PulseStore::LeaderStarts() const {
  std::lock_guard lock(m_mutex);
  return m_leader_starts;
}

std::size_t PulseStore::bytes_in_memory() const {
  return m_memory_bytes;
}

}  // namespace nastro::core
