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
// Shorts that must follow an end marker found after damage: a bit holds at most two
// shorts in a row, and a (long, short) there may be noise before one.
constexpr uint32_t k_shorts_after_end = 2;

// Finds a leader followed by a new-byte marker. A (long, short) after the leader is an
// end marker with no block before it, and the leader must be found again.
ReadResult SeekBlockStart(PulseReader& reader, std::size_t& budget, bool in_leader) noexcept {
  uint32_t shorts = 0;
  bool armed = in_leader;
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
    if (pulse == PulseClass::Runt) continue;  // noise on the leader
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
  // The marker was not where the byte's data ended: it was hunted for. A stop that came
  // before anything but runts (the zeros served once the tape has ended) leaves the byte
  // before it whole, and is not counted as lost.
  bool lost = false;
  CopyEnd copy_end = CopyEnd::Marker;
  // Tape time at the end of the marker found, or where the next leader began.
  int64_t time = 0;
};

// Reads the marker after a byte's data. When it is not there, hunts for the next one, so
// that damage costs only the bytes it covers; the tape time the hunt took tells how many
// those were. Shorts in a row end the hunt: the block is over and the next leader began.
Frame ReadMarker(PulseReader& reader) noexcept {
  const int64_t before_first = reader.elapsed();
  const PulseClass first = reader.Next();
  const int64_t before_second = reader.elapsed();
  const PulseClass second = reader.Next();
  if (first == PulseClass::Stopped || second == PulseClass::Stopped) return {FrameEnd::Stopped};
  if (first == PulseClass::Long && second == PulseClass::Medium) {
    return {FrameEnd::NextByte, false, CopyEnd::Marker, reader.elapsed()};
  }
  if (first == PulseClass::Long && second == PulseClass::Short) {
    return {FrameEnd::EndOfBlock, false, CopyEnd::Marker, reader.elapsed()};
  }

  uint32_t shorts = 0;
  int64_t shorts_began = 0;
  const auto count_short = [&](PulseClass pulse, int64_t before) {
    if (pulse == PulseClass::Runt) return;  // hiss, not a leader
    if (pulse != PulseClass::Short) {
      shorts = 0;
    } else if (shorts++ == 0) {
      shorts_began = before;
    }
  };
  count_short(first, before_first);
  count_short(second, before_second);
  // A long pulse may be the marker's own first, cut off by the end of the tape.
  bool heard =
      (first != PulseClass::Runt && first != PulseClass::Long) || second != PulseClass::Runt;
  PulseClass previous = second;
  // While hunting, a (long, short) may be noise followed by a bit: it ends the block only
  // when the shorts of a leader follow it.
  int64_t end_at = -1;
  uint32_t shorts_after_end = 0;
  for (;;) {
    if (shorts >= k_block_overrun) {
      if (end_at >= 0) return {FrameEnd::EndOfBlock, true, CopyEnd::MarkerAfterDamage, end_at};
      return {FrameEnd::EndOfBlock, true, CopyEnd::Leader, shorts_began};
    }
    const int64_t before = reader.elapsed();
    const PulseClass pulse = reader.Next();
    if (pulse == PulseClass::Stopped) {
      if (end_at >= 0) return {FrameEnd::EndOfBlock, true, CopyEnd::MarkerAfterDamage, end_at};
      return {FrameEnd::Stopped, heard};
    }
    heard = heard || pulse != PulseClass::Runt;
    if (end_at >= 0) {
      if (pulse == PulseClass::Short) {
        if (++shorts_after_end == k_shorts_after_end) {
          return {FrameEnd::EndOfBlock, true, CopyEnd::MarkerAfterDamage, end_at};
        }
      } else if (pulse != PulseClass::Runt) {
        end_at = -1;
      }
    }
    if (previous == PulseClass::Long && pulse == PulseClass::Medium) {
      return {FrameEnd::NextByte, true, CopyEnd::Marker, reader.elapsed()};
    }
    if (previous == PulseClass::Long && pulse == PulseClass::Short) {
      end_at = reader.elapsed();
      shorts_after_end = 0;
    }
    count_short(pulse, before);
    previous = pulse;
  }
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

ReadResult ReadBlockCopy(PulseReader& shared_reader, BlockCopy& copy, std::size_t search_limit,
                         bool in_leader) noexcept {
  LocalReader local(shared_reader);
  PulseReader& reader = local.get();
  std::size_t budget = search_limit;
  copy.Begin(reader.elapsed());
  for (;;) {
    const ReadResult start = SeekBlockStart(reader, budget, in_leader);
    in_leader = false;
    if (start != ReadResult::Found) return start;
    copy.Begin(reader.elapsed());
    for (;;) {
      DecodedByte byte;
      if (!ReadBitPairs(reader, byte)) {
        copy.End(CopyEnd::Cut, reader.elapsed());
        copy.Resolve();
        return ReadResult::Stopped;
      }
      const Frame frame = ReadMarker(reader);
      // A byte whose marker never came may have run into damage.
      copy.Add(byte.value, byte.sound && !frame.lost);
      if (frame.end == FrameEnd::Stopped) {
        copy.End(CopyEnd::Cut, reader.elapsed());
        copy.Resolve();
        return ReadResult::Stopped;
      }
      if (frame.end == FrameEnd::EndOfBlock) {
        copy.End(frame.copy_end, frame.time);
        break;
      }
      copy.NextByte(frame.time, !frame.lost);
    }
    if (copy.Resolve()) return ReadResult::Found;
  }
}

}  // namespace tl_maple
