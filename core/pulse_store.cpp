#include "pulse_store.h"

#include <fcntl.h>
#include <unistd.h>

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

void Encode(int32_t pulse, std::vector<uint8_t>& bytes) {
  if (pulse >= 0 && pulse < k_long_pulse) {
    bytes.push_back(static_cast<uint8_t>(pulse));
    return;
  }
  bytes.push_back(k_long_pulse);
  const auto value = static_cast<uint32_t>(pulse);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void Decode(std::span<const uint8_t> bytes, std::vector<int32_t>& pulses) {
  pulses.clear();
  for (std::size_t i = 0; i < bytes.size();) {
    const uint8_t byte = bytes[i++];
    if (byte != k_long_pulse) {
      pulses.push_back(byte);
      continue;
    }
    uint32_t value = 0;
    for (int shift = 0; shift < 32 && i < bytes.size(); shift += 8) {
      value |= static_cast<uint32_t>(bytes[i++]) << shift;
    }
    pulses.push_back(static_cast<int32_t>(value));
  }
}

}  // namespace

class PulseStore::Cursor final : public PulseSource {
 public:
  Cursor(const PulseStore& store, const std::atomic<bool>* cancel)
      : m_store(store), m_cancel(cancel) {}

  std::size_t Read(std::span<int32_t> out) override {
    if (m_next == m_pulses.size() && !NextBlock()) return 0;
    const std::size_t count = std::min(out.size(), m_pulses.size() - m_next);
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = m_pulses[m_next + i];
      m_units_in_block += m_pulses[m_next + i];
    }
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

PulseStore::PulseStore(std::size_t memory_budget) : m_memory_budget(memory_budget) {
  m_pending.reserve(k_block_pulses);
}

PulseStore::~PulseStore() {
  if (m_spool_fd >= 0) close(m_spool_fd);
}

void PulseStore::Append(std::span<const int32_t> pulses, std::optional<double> end_seconds) {
  // The reader's exact time is known at the end of each chunk it hands over; a block that
  // ends inside a chunk takes its share of the chunk's time by its share of the units.
  int64_t chunk_units = 0;
  for (const int32_t pulse : pulses) chunk_units += pulse;
  const double chunk_start = m_time_so_far;
  const double chunk_end = end_seconds
                               ? *end_seconds
                               : chunk_start + HostUnitsToSeconds(static_cast<double>(chunk_units));
  int64_t units_done = 0;
  for (std::size_t i = 0; i < pulses.size();) {
    const std::size_t take = std::min(pulses.size() - i, k_block_pulses - m_pending.size());
    const auto part = pulses.subspan(i, take);
    for (const int32_t pulse : part) {
      TrackLeader(pulse);
      units_done += pulse;
    }
    m_histogram.Add(part);
    m_pending.insert(m_pending.end(), part.begin(), part.end());
    i += take;
    if (m_pending.size() == k_block_pulses) {
      const double share = chunk_units > 0
                               ? static_cast<double>(units_done) / static_cast<double>(chunk_units)
                               : 1.0;
      Publish(chunk_start + share * (chunk_end - chunk_start));
    }
  }
  m_time_so_far = chunk_end;
}

void PulseStore::TrackLeader(int32_t pulse) {
  const uint64_t index = m_pulses_tracked++;
  // A pilot byte such as 0x02 puts one long pulse among seven short ones, so a lone pulse
  // off the run's length is part of it; two in a row (data) end it, and so does a pause,
  // which would otherwise join a trailer to the next file's pilot.
  if (pulse >= m_run_low && pulse <= m_run_high) [[likely]] {
    ++m_run_length;
    m_run_misses = 0;
  } else if (m_run_misses == 0 && pulse < m_run_pause) {
    ++m_run_length;
    m_run_misses = 1;
  } else {
    m_run_start = index;
    const int32_t tolerance = std::max(2, pulse / 8);
    m_run_low = pulse - tolerance;
    m_run_high = pulse + tolerance;
    m_run_pause = pulse > std::numeric_limits<int32_t>::max() / 3
                      ? std::numeric_limits<int32_t>::max()
                      : 3 * pulse;
    m_run_length = 1;
    m_run_misses = 0;
    m_run_counted = false;
  }
  if (m_run_length >= k_leader_min_pulses && !m_run_counted) [[unlikely]] {
    m_run_counted = true;
    std::lock_guard lock(m_mutex);
    m_leader_starts.push_back(m_run_start);
  }
}

void PulseStore::Publish(double end_seconds) {
  if (m_pending.empty()) return;
  Block block;
  block.first_pulse = m_pulses_total;
  block.count = static_cast<uint32_t>(m_pending.size());
  for (const int32_t pulse : m_pending) block.units += pulse;
  block.start_seconds = m_pending_start_seconds;
  block.end_seconds = std::max(end_seconds, block.start_seconds);
  block.bytes.reserve(m_pending.size() + 16);
  for (const int32_t pulse : m_pending) Encode(pulse, block.bytes);
  if (m_memory_bytes + block.bytes.size() > m_memory_budget) {
    SpoolBlock(block);
  } else {
    m_memory_bytes += block.bytes.size();
  }
  m_pulses_total += block.count;
  m_pending_start_seconds = block.end_seconds;
  m_pending.clear();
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

void PulseStore::SpoolBlock(Block& block) {
  block.spool_offset = WriteSpool(block.bytes);
  block.spool_size = static_cast<uint32_t>(block.bytes.size());
  std::vector<uint8_t>().swap(block.bytes);  // gives the memory back, unlike clear()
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

void PulseStore::Fill(PulseSource& source, const std::atomic<bool>* cancel) {
  std::vector<int32_t> chunk(k_block_pulses);
  std::exception_ptr error;
  try {
    while (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) {
      const std::size_t count = source.Read(chunk);
      if (count == 0) break;
      Append(std::span(chunk).first(count), source.SecondsRead());
    }
  } catch (...) {
    error = std::current_exception();
  }
  Finish(error);
  if (error) std::rethrow_exception(error);
}

std::unique_ptr<PulseSource> PulseStore::OpenCursor(const std::atomic<bool>* cancel) {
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
    found = static_cast<std::size_t>(index / k_block_pulses);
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
