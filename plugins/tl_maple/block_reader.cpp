// Pulses to bytes in the standard format: each byte is opened by a (long, medium)
// marker, carries eight bits least significant first and an odd parity bit, each bit a
// pair of pulses, and a (long, short) pair ends the block.
#include <algorithm>
#include <bit>

#include "block_copy.h"

namespace tl_maple {
namespace {

// Short pulses in a row that make a leader. The repeat's leader is 79 pulses long; a
// byte never holds more than two shorts in a row.
constexpr uint32_t k_min_leader = 32;
// Shorts in a row inside a block: the block has ended and its end marker was lost.
constexpr uint32_t k_block_overrun = 16;
constexpr uint32_t k_data_pulses = 18;
constexpr uint32_t k_pulses_per_byte = 20;
// A resync that finds no marker in this many pulses gives the rest of the block up.
constexpr uint32_t k_max_resync_pulses = 32 * k_pulses_per_byte;
constexpr uint8_t k_first_copy_flag = 0x80;
constexpr uint8_t k_full_countdown = 9;

// Finds a leader followed by a new-byte marker. A (long, short) after the leader is an
// end marker with no block before it, and the leader must be found again.
ReadResult SeekBlockStart(PulseReader& reader, std::size_t& budget) noexcept {
  uint32_t shorts = 0;
  bool armed = false;
  bool after_long = false;
  for (;;) {
    if (budget == 0) return ReadResult::NotFound;
    --budget;
    const PulseClass pulse = reader.Next();
    if (pulse == PulseClass::Stopped) return ReadResult::Stopped;
    if (armed && after_long) {
      if (pulse == PulseClass::Medium) return ReadResult::Found;
      if (pulse == PulseClass::Short) armed = false;
    }
    after_long = pulse == PulseClass::Long;
    shorts = pulse == PulseClass::Short ? shorts + 1 : 0;
    if (shorts >= k_min_leader) armed = true;
  }
}

struct DecodedByte {
  uint8_t value = 0;
  bool sound = true;
};

// A pair of classes as one small number, so a pair is told with one comparison.
constexpr unsigned PairCode(PulseClass first, PulseClass second) noexcept {
  return (static_cast<unsigned>(first) << 2) | static_cast<unsigned>(second);
}
constexpr unsigned k_pair_zero = PairCode(PulseClass::Short, PulseClass::Medium);
constexpr unsigned k_pair_one = PairCode(PulseClass::Medium, PulseClass::Short);

// The nine bit pairs after a marker. A pair that is neither (short, medium) nor
// (medium, short) makes the byte unsound and counts as a 0. The bits of real data are
// random, so they are combined with arithmetic, not branched on (see Classify).
bool ReadBitPairs(PulseReader& reader, DecodedByte& byte) noexcept {
  unsigned value = 0;
  unsigned valid = 1;
  for (unsigned bit = 0; bit < 9; ++bit) {
    const PulseClass first = reader.Next();
    const PulseClass second = reader.Next();
    if (first == PulseClass::Stopped || second == PulseClass::Stopped) return false;
    const unsigned pair = PairCode(first, second);
    const auto one = static_cast<unsigned>(pair == k_pair_one);
    valid &= one | static_cast<unsigned>(pair == k_pair_zero);
    value |= one << bit;
  }
  // Bit 8 is the check bit: 1 XOR the eight data bits, so all nine hold an odd count.
  const bool odd = (std::popcount(value) & 1) != 0;
  byte.value = static_cast<uint8_t>(value);
  byte.sound = byte.sound && valid != 0 && odd;
  return true;
}

enum class FrameEnd : uint8_t { NextByte, EndOfBlock, Stopped };

struct Frame {
  FrameEnd end = FrameEnd::NextByte;
  // Pulses from the byte's first data pulse to the marker that ends it.
  uint32_t data_pulses = k_data_pulses;
  bool lost = false;
};

// Reads the marker after a byte's data. When it is not there, hunts for the next one,
// so that a damaged byte costs only itself; the distance travelled tells how many byte
// slots the damage spans.
Frame ReadMarker(PulseReader& reader) noexcept {
  const PulseClass first = reader.Next();
  const PulseClass second = reader.Next();
  if (first == PulseClass::Stopped || second == PulseClass::Stopped) return {FrameEnd::Stopped};
  if (first == PulseClass::Long && second == PulseClass::Medium) return {FrameEnd::NextByte};
  if (first == PulseClass::Long && second == PulseClass::Short) return {FrameEnd::EndOfBlock};

  uint32_t seen = k_data_pulses + 2;
  uint32_t shorts = second == PulseClass::Short ? (first == PulseClass::Short ? 2 : 1) : 0;
  PulseClass previous = second;
  while (seen < k_max_resync_pulses) {
    if (shorts >= k_block_overrun) return {FrameEnd::EndOfBlock, seen - shorts, true};
    const PulseClass pulse = reader.Next();
    if (pulse == PulseClass::Stopped) return {FrameEnd::Stopped};
    ++seen;
    if (previous == PulseClass::Long && pulse == PulseClass::Medium) {
      return {FrameEnd::NextByte, seen - 2, true};
    }
    if (previous == PulseClass::Long && pulse == PulseClass::Short) {
      return {FrameEnd::EndOfBlock, seen - 2, true};
    }
    shorts = pulse == PulseClass::Short ? shorts + 1 : 0;
    previous = pulse;
  }
  return {FrameEnd::EndOfBlock, seen, true};
}

void Store(BlockCopy& copy, uint8_t value, bool sound) noexcept {
  if (copy.slots == BlockCopy::k_capacity) return;
  copy.bytes[copy.slots] = value;
  copy.sound[copy.slots] = sound;
  ++copy.slots;
}

// Locates the payload from the first sound countdown byte. A countdown clipped at its
// start (0x86, 0x85, ...) still tells where the payload begins; the countdown bytes after
// it must agree wherever they decoded cleanly.
bool ResolveCountdown(BlockCopy& copy) noexcept {
  const std::size_t window = std::min<std::size_t>(copy.slots, k_full_countdown);
  for (std::size_t i = 0; i < window; ++i) {
    if (!copy.sound[i]) continue;
    const auto flag = static_cast<uint8_t>(copy.bytes[i] & k_first_copy_flag);
    const auto count = static_cast<uint8_t>(copy.bytes[i] & ~k_first_copy_flag);
    if (count < 1 || count > k_full_countdown) return false;
    for (uint8_t step = 1; step < count; ++step) {
      const std::size_t slot = i + step;
      if (slot < copy.slots && copy.sound[slot] &&
          copy.bytes[slot] != static_cast<uint8_t>(flag | (count - step))) {
        return false;
      }
    }
    copy.payload_offset = i + count;
    copy.repeat = flag == 0;
    return copy.payload_offset < copy.slots;
  }
  return false;
}

// The reader's question countdown changes on every pulse. Working on a copy the host's
// callbacks cannot see lets the compiler keep it in a register across each GetPulse
// call, instead of storing and reloading it around every one; the copy goes back when
// the block ends.
class LocalReader {
 public:
  explicit LocalReader(PulseReader& home) noexcept : m_home(home), m_local(home) {}
  ~LocalReader() { m_home = m_local; }
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;
  PulseReader& get() noexcept { return m_local; }

 private:
  PulseReader& m_home;
  PulseReader m_local;
};

}  // namespace

ReadResult ReadBlockCopy(PulseReader& shared_reader, BlockCopy& copy,
                         std::size_t search_limit) noexcept {
  LocalReader local(shared_reader);
  PulseReader& reader = local.get();
  std::size_t budget = search_limit;
  for (;;) {
    const ReadResult start = SeekBlockStart(reader, budget);
    if (start != ReadResult::Found) return start;
    copy.slots = 0;
    for (bool more = true; more;) {
      DecodedByte byte;
      if (!ReadBitPairs(reader, byte)) return ReadResult::Stopped;
      const Frame frame = ReadMarker(reader);
      if (frame.end == FrameEnd::Stopped) return ReadResult::Stopped;
      Store(copy, byte.value, byte.sound && !frame.lost);
      const uint32_t spanned =
          std::max<uint32_t>(1, (frame.data_pulses + k_pulses_per_byte / 2) / k_pulses_per_byte);
      for (uint32_t extra = 1; extra < spanned; ++extra) Store(copy, 0, false);
      more = frame.end == FrameEnd::NextByte && copy.slots < BlockCopy::k_capacity;
    }
    if (ResolveCountdown(copy)) return ReadResult::Found;
  }
}

}  // namespace tl_maple
