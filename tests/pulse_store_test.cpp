// The pulse store: what goes in comes out through every cursor, in memory or spooled, with
// the tape's leaders and histogram found on the way in.
#include "pulse_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace nastro::test {
namespace {

using core::PulseStore;
constexpr std::size_t k_min = PulseStore::k_leader_min_pulses;

std::vector<int32_t> ReadAll(PulseSource& source, std::size_t chunk) {
  std::vector<int32_t> pulses;
  std::vector<int32_t> buffer(chunk);
  while (const std::size_t count = source.Read(buffer)) {
    pulses.insert(pulses.end(), buffer.begin(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return pulses;
}

// A stretch of tape, built up piece by piece.
struct Tape {
  std::vector<int32_t> pulses;
  Tape& Repeat(std::vector<int32_t> pattern, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i)
      pulses.insert(pulses.end(), pattern.begin(), pattern.end());
    return *this;
  }
  // Pulses of two lengths in no order, as data is.
  Tape& Data(std::size_t count) {
    uint32_t noise = 7;
    for (std::size_t i = 0; i < count; ++i) {
      noise = noise * 1103515245 + 12345;
      pulses.push_back((noise >> 16) % 2 == 0 ? 16 : 24);
    }
    return *this;
  }
  Tape& Pause() { return Repeat({5000}, 1); }
};

std::vector<uint64_t> LeadersOf(const std::vector<int32_t>& pulses) {
  PulseStore store;
  // Chunks that do not line up with anything, as a reader's do not.
  for (std::size_t at = 0; at < pulses.size(); at += 777) {
    store.Append(std::span(pulses).subspan(at, std::min<std::size_t>(777, pulses.size() - at)),
                 std::nullopt);
  }
  store.Finish();
  return store.LeaderStarts();
}

struct LeaderCase {
  std::string name;
  Tape tape;
  std::vector<uint64_t> leaders;
};

void PrintTo(const LeaderCase& tested, std::ostream* out) {
  *out << tested.name;
}

class Leaders : public ::testing::TestWithParam<LeaderCase> {};

TEST_P(Leaders, BeginWhereTheRunOfEvenPulsesBegins) {
  EXPECT_EQ(LeadersOf(GetParam().tape.pulses), GetParam().leaders);
}

// Data of 500 pulses, then a pause (pulse 500). A run is known to have begun at the second
// pulse off the last run's length in a row, but it begins at the first: a pilot that
// follows a pause begins at its own first pulse, 501, which a cleaned tape rewrites too.
Tape AfterPause() {
  return Tape().Data(500).Pause();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Leaders,
    ::testing::Values(
        LeaderCase{"plain_pilot", AfterPause().Repeat({16}, 1000).Data(300), {501}},
        // Within an eighth of the run's first length, as a worn tape's pilot wanders.
        LeaderCase{"wandering_pilot", AfterPause().Repeat({16, 17, 15, 18, 14}, 200), {501}},
        // One long pulse in eight (a pilot byte such as 0x02) does not break the run.
        LeaderCase{
            "pilot_bytes", AfterPause().Repeat({16, 16, 16, 24, 16, 16, 16, 16}, 120), {501}},
        // The shortest pilot real tapes carry: 64 bytes of 0x20 ahead of a US Gold block.
        LeaderCase{"short_pilot_of_bytes",
                   AfterPause().Repeat({13, 13, 24, 13, 13, 13, 13, 13}, 64).Data(300),
                   {501}},
        // Two long pulses in a row are data: no run reaches the leader length.
        LeaderCase{"double_misses", AfterPause().Repeat({16, 16, 16, 24, 24, 16, 16}, 200), {}},
        LeaderCase{"one_pulse_short", AfterPause().Repeat({16}, k_min - 1).Pause(), {}},
        LeaderCase{"just_long_enough", AfterPause().Repeat({16}, k_min).Pause(), {501}},
        // Straight after data, the pilot's first pulse joins it only when it has its length.
        LeaderCase{"after_data", Tape().Data(400).Repeat({40}, 800), {400}},
        LeaderCase{"after_an_odd_pulse", Tape().Data(400).Repeat({60}, 1).Repeat({40}, 800), {401}},
        // A pause between a trailer and the next pilot ends the trailer's run (a lone
        // pulse off the run's length would not), so the two do not join into a leader.
        LeaderCase{"pause_between",
                   AfterPause().Repeat({16}, k_min - 100).Repeat({400}, 1).Repeat({16}, 900),
                   {501 + k_min - 100 + 1}},
        LeaderCase{"two_leaders",
                   AfterPause().Repeat({30}, 900).Data(2000).Pause().Repeat({12}, 1500),
                   {501, 3402}},
        // A pilot of pulses too long for one byte of the store's encoding.
        LeaderCase{"long_pulses", AfterPause().Repeat({3000}, 900), {501}}),
    [](const ::testing::TestParamInfo<LeaderCase>& tested) { return tested.param.name; });

// Every kind of pulse the encoding treats apart, over several blocks, through cursors that
// read in chunks of every size, from memory and from the spool.
TEST(PulseStore, GivesBackEveryPulseFromMemoryAndFromTheSpool) {
  std::vector<int32_t> pulses;
  for (std::size_t i = 0; i < 2 * PulseStore::k_block_pulses + 1234; ++i) {
    const int32_t kinds[] = {0, 1, 16, 254, 255, 256, 70000, 2147483647, -1};
    pulses.push_back(i % 97 == 0 ? kinds[(i / 97) % std::size(kinds)]
                                 : static_cast<int32_t>(10 + i % 20));
  }
  for (const std::size_t budget : {PulseStore::k_default_memory_budget, std::size_t{0}}) {
    PulseStore store(budget);
    MemoryPulseSource source(pulses);
    store.Fill(source);
    EXPECT_EQ(store.pulse_count(), pulses.size());
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 16}) {
      const std::unique_ptr<PulseSource> cursor = store.OpenCursor();
      EXPECT_EQ(ReadAll(*cursor, chunk), pulses) << "budget " << budget << ", chunk " << chunk;
    }
    if (budget == 0) {
      EXPECT_EQ(store.bytes_in_memory(), 0u);
    }
  }
}

// The histogram counts every pulse once, whatever the chunks it came in.
TEST(PulseStore, HistogramCountsEveryPulse) {
  const std::vector<int32_t> pulses = Tape().Data(70000).Repeat({-3, 0, 127, 128, 5000}, 7).pulses;
  PulseHistogram expected;
  for (const int32_t pulse : pulses) expected.Add(pulse);
  PulseStore store;
  MemoryPulseSource source(pulses);
  store.Fill(source);
  const PulseHistogram& histogram = store.histogram();
  EXPECT_EQ(histogram.total(), expected.total());
  EXPECT_EQ(histogram.overflow(), expected.overflow());
  EXPECT_EQ(histogram.total_units(), expected.total_units());
  for (int32_t length = 0; length < histogram.bins(); ++length) {
    EXPECT_EQ(histogram.count(length), expected.count(length)) << "length " << length;
  }
}

TEST(PulseStore, StashedBytesComeBackAsTheyWent) {
  PulseStore store(0);
  const std::vector<uint8_t> first{1, 2, 3, 255, 0};
  const std::vector<uint8_t> second(70000, 0xA5);
  std::vector<uint8_t> moved = first;
  const PulseStore::Stash a = store.StashBytes(moved);
  EXPECT_TRUE(moved.empty());
  moved = second;
  const PulseStore::Stash b = store.StashBytes(moved);
  EXPECT_EQ(store.UnstashBytes(b), second);
  EXPECT_EQ(store.UnstashBytes(a), first);
}

}  // namespace
}  // namespace nastro::test
