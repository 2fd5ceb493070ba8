// The host session: how it serves pulses, answers stop questions and surfaces errors.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "plugin_harness.h"

namespace nastro::test {
namespace {

class FailingSource final : public PulseSource {
 public:
  std::size_t Read(std::span<int32_t> out) override {
    if (m_served) throw std::runtime_error("tape.wav: read error");
    m_served = true;
    std::fill(out.begin(), out.begin() + 100, 17);
    return 100;
  }

 private:
  bool m_served = false;
};

TEST(Session, AfterTheEndOfTheTapeServesZerosAndAnswersStop) {
  PluginHarness harness(ProbePath("probe_msb22"), {30, 30, 30});
  TapeHeader header{};
  header.StartAddress = 4;  // ReadRawByte: three pulses, then five past the end
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_EQ(header.FileName[0], 0xE0);
  EXPECT_TRUE(harness.session().tape_ended());
  EXPECT_EQ(harness.session().pulses_served(), 8u);
}

TEST(Session, AnErrorOfThePulseSourceReachesTheCaller) {
  const PluginLibrary plugin(PluginPath("tl_birch"));
  FailingSource source;
  Session session(plugin, source);
  TapeHeader header{};
  EXPECT_THROW(session.FindHeader(header), std::runtime_error);
  EXPECT_TRUE(session.tape_ended());
}

TEST(Session, AnInterruptStopsTheTapeLikeItsEnd) {
  std::atomic<bool> interrupted{true};
  PluginHarness harness(PluginPath("tl_birch"), std::vector<int32_t>(100000, 17));
  harness.session().set_interrupt_flag(&interrupted);
  EXPECT_FALSE(harness.Next().has_value());
  EXPECT_TRUE(harness.session().tape_ended());
  EXPECT_LT(harness.session().pulses_served(), 2000u);
}

TEST(Session, CountsTapeTimeInHostUnits) {
  PluginHarness harness(ProbePath("probe_msb22"), std::vector<int32_t>(8, 44100 / 8));
  TapeHeader header{};
  header.StartAddress = 4;
  harness.session().FindHeader(header);
  EXPECT_DOUBLE_EQ(harness.session().seconds_served(),
                   8.0 * (44100 / 8) / 44100.0);  // NOLINT(bugprone-integer-division): whole pulses
}

TEST(Session, SessionsOnOnePluginTakeTurnsWithTheirOwnCallbacks) {
  // Two sessions over one library, as a plug-in hosting a sibling does: each search
  // wires the record anew, so each session sees its own pulses.
  const PluginLibrary plugin(PluginPath("tl_birch"));
  MemoryPulseSource first_source(std::vector<int32_t>(50, 17));
  MemoryPulseSource second_source(std::vector<int32_t>(70, 17));
  Session first(plugin, first_source);
  Session second(plugin, second_source);
  TapeHeader header{};
  first.FindHeader(header);
  second.FindHeader(header);
  EXPECT_EQ(first.pulses_served() - 50, second.pulses_served() - 70);
  EXPECT_TRUE(first.tape_ended());
  EXPECT_TRUE(second.tape_ended());
}

}  // namespace
}  // namespace nastro::test
