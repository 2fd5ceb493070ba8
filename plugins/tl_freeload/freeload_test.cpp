// tl_freeload through its real ABI: the family's timings and layouts, as the tapes hold
// them, told apart from the tape alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extractor.h"
#include "format_registry.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "tape_channel.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

using encode::BitCoding;
using encode::BitOrder;
using encode::Program;
using encode::PulseTrain;

// A timing in TAP units (8 cycles each), as the loaders' tables give it.
constexpr BitCoding Timing(uint32_t short_units, uint32_t long_units) {
  return {short_units * 8, long_units * 8, BitOrder::MostSignificantFirst};
}
constexpr BitCoding k_freeload = Timing(0x24, 0x42);
constexpr BitCoding k_hitload = Timing(0x34, 0x66);
constexpr BitCoding k_ocean_t1 = Timing(0x22, 0x42);  // Ocean New F1 T1 and F2
constexpr BitCoding k_ocean_t2 = Timing(0x35, 0x65);  // Ocean New F1 T2
constexpr BitCoding k_ocean_f4 = Timing(0x24, 0x44);
constexpr BitCoding k_slow_t1 = Timing(0x5A, 0x85);
constexpr BitCoding k_slow_t2 = Timing(0x66, 0xCD);

enum class Layout : uint8_t { Freeload, OceanF1, OceanF2, OceanF4 };

const char* LayoutReport(Layout layout) {
  switch (layout) {
    case Layout::Freeload:
      return "Freeload block";
    case Layout::OceanF1:
      return "Ocean New F1 block";
    case Layout::OceanF2:
      return "Ocean New F2 block";
    case Layout::OceanF4:
      return "Ocean New F4 block";
  }
  return "";
}

std::vector<uint8_t> Data(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return data;
}

struct BlockSpec {
  BitCoding timing = k_freeload;
  Layout layout = Layout::Freeload;
  uint16_t start = 0x0801;
  std::vector<uint8_t> data;
  std::size_t pilot_bytes = 128;
  int checkbyte_delta = 0;
  // What follows the checkbyte before the pause: stray pulses, or a trailer.
  std::vector<uint32_t> after;
};

BlockSpec Block(BitCoding timing, Layout layout, uint16_t start, std::vector<uint8_t> data,
                std::size_t pilot_bytes = 128, std::vector<uint32_t> after = {}) {
  return {timing, layout, start, std::move(data), pilot_bytes, 0, std::move(after)};
}

// One block as the loaders' tapes hold it, from the pilot to the pulses after the
// checkbyte.
void AppendBlock(PulseTrain& tape, const BlockSpec& spec) {
  const BitCoding& bits = spec.timing;
  const auto end = static_cast<uint16_t>(spec.start + spec.data.size());
  const auto check = static_cast<uint8_t>(encode::XorChecksum(spec.data) + spec.checkbyte_delta);
  tape.RepeatByte(bits, 0x40, spec.pilot_bytes);
  tape.Byte(bits, 0x5A);
  constexpr uint8_t k_id = 0x07;
  switch (spec.layout) {
    case Layout::Freeload:
    case Layout::OceanF2:
      tape.WordLowFirst(bits, spec.start);
      tape.WordLowFirst(bits, end);
      if (spec.layout == Layout::OceanF2) tape.Byte(bits, k_id);
      tape.Bytes(bits, spec.data);
      tape.Byte(bits, check);
      break;
    case Layout::OceanF1:
      tape.Byte(bits, k_id);
      tape.WordLowFirst(bits, spec.start);
      tape.WordLowFirst(bits, end);
      tape.Bytes(bits, spec.data);
      tape.Byte(bits, check);
      break;
    case Layout::OceanF4: {
      tape.Byte(bits, k_id);
      tape.Byte(bits, check);
      tape.WordLowFirst(bits, spec.start);
      tape.WordLowFirst(bits, end);
      std::vector<uint8_t> pages = spec.data;
      pages.resize((pages.size() + 255) / 256 * 256, 0);
      tape.Bytes(bits, pages);
      break;
    }
  }
  for (const uint32_t pulse : spec.after) tape.Pulse(pulse);
}

std::vector<int32_t> Tape(const std::vector<BlockSpec>& blocks, bool pauses = true) {
  PulseTrain tape;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != 0 && pauses) tape.Gap(encode::k_gap_between_files_seconds);
    AppendBlock(tape, blocks[i]);
  }
  tape.Gap(encode::k_gap_between_files_seconds);
  return encode::CyclesToHostUnits(tape.cycles());
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_freeload"), pulses).All();
}

Reports FileReports(const BlockSpec& spec, const char* verdict) {
  const auto end = static_cast<uint16_t>(spec.start + spec.data.size());
  return {{"Found", 0},
          {LayoutReport(spec.layout), 0},
          {"Start address:", spec.start},
          {"End address:", end},
          {verdict, 0}};
}

void ExpectFile(const DecodedFile& file, const BlockSpec& spec, const char* verdict,
                const std::string& what) {
  EXPECT_EQ(file.header.StartAddress, spec.start) << what;
  EXPECT_EQ(file.data, spec.data) << what;
  EXPECT_EQ(file.name(), std::string(16, ' ')) << what;
  EXPECT_EQ(file.reports, FileReports(spec, verdict)) << what;
}

// A byte of pulses a little off the timing, as a recorder leaves after the checkbyte.
std::vector<uint32_t> Stray(std::size_t count) {
  std::vector<uint32_t> pulses(count, 0x30 * 8);
  return pulses;
}

TEST(Freeload, ReadsEveryTimingAndLayoutOfTheFamily) {
  struct Case {
    const char* what;
    BlockSpec spec;
  };
  const std::vector<Case> cases = {
      {"Freeload", Block(k_freeload, Layout::Freeload, 0x0801, Data(700, 1))},
      {"a clone's 64-byte pilot", Block(k_freeload, Layout::Freeload, 0x2000, Data(300, 2), 64)},
      {"a pilot cut to 12 bytes", Block(k_freeload, Layout::Freeload, 0x2000, Data(40, 3), 12)},
      {"a pilot of 400", Block(k_freeload, Layout::Freeload, 0x2000, Data(40, 4), 400)},
      {"eight stray pulses",
       Block(k_freeload, Layout::Freeload, 0x3000, Data(257, 5), 128, Stray(8))},
      {"five stray pulses",
       Block(k_freeload, Layout::Freeload, 0x3000, Data(90, 6), 128, Stray(5))},
      {"a one-byte file", Block(k_freeload, Layout::Freeload, 0x0400, {0x99})},
      {"ending at $FFFF (end $0000)", Block(k_freeload, Layout::Freeload, 0xFF00, Data(256, 7))},
      {"Hitload", Block(k_hitload, Layout::Freeload, 0x0801, Data(1000, 8))},
      {"Freeload Slowload T1", Block(k_slow_t1, Layout::Freeload, 0x1000, Data(200, 9))},
      {"Freeload Slowload T2", Block(k_slow_t2, Layout::Freeload, 0x1000, Data(200, 10))},
      {"Ocean New F1 T1, longer pulse after",
       Block(k_ocean_t1, Layout::OceanF1, 0x4000, Data(512, 11), 128, {0x65 * 8})},
      {"Ocean New F1 T1, eight bits and a longer pulse",
       Block(k_ocean_t1, Layout::OceanF1, 0x4000, Data(77, 12), 128,
             {0x22 * 8, 0x42 * 8, 0x22 * 8, 0x22 * 8, 0x42 * 8, 0x22 * 8, 0x22 * 8, 0x22 * 8,
              0x65 * 8})},
      {"Ocean New F1 T2", Block(k_ocean_t2, Layout::OceanF1, 0x6000, Data(1500, 13))},
      {"Ocean New F2", Block(k_ocean_t1, Layout::OceanF2, 0x0801, Data(2000, 14))},
      {"Ocean New F2, one byte", Block(k_ocean_t1, Layout::OceanF2, 0x0801, {0x5A})},
      {"Ocean New F4, whole pages", Block(k_ocean_f4, Layout::OceanF4, 0x8000, Data(512, 15))},
      {"Ocean New F4, padded", Block(k_ocean_f4, Layout::OceanF4, 0x8000, Data(300, 16))},
  };
  for (const Case& c : cases) {
    const auto files = Decode(Tape({c.spec}));
    ASSERT_EQ(files.size(), 1u) << c.what;
    ExpectFile(files[0], c.spec, "Successful", c.what);
  }
}

// Noise that breaks a pilot byte near the sync: the loader finds the pilot again, and the
// bytes before the break still make a leader long enough.
TEST(Freeload, APilotBrokenByNoiseNearItsEndStillLeadsToTheBlock) {
  const BlockSpec spec = Block(k_freeload, Layout::Freeload, 0x0801, Data(100, 95));
  PulseTrain tape;
  AppendBlock(tape, spec);
  std::vector<int32_t> pulses = encode::CyclesToHostUnits(tape.cycles());
  // The fourth-last pilot byte's third pulse, a short one, doubled in length.
  constexpr std::size_t k_pulses_per_byte = 8;
  constexpr std::size_t k_pilot_end = 128 * k_pulses_per_byte;
  pulses[k_pilot_end - 4 * k_pulses_per_byte + 2] *= 2;
  pulses.push_back(0);
  const auto files = Decode(pulses);
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], spec, "Successful", "broken pilot");
}

TEST(Freeload, FindsEveryBlockOfATapeWithOrWithoutPauses) {
  const std::vector<BlockSpec> blocks = {
      Block(k_freeload, Layout::Freeload, 0x0801, Data(600, 20)),
      Block(k_freeload, Layout::Freeload, 0xC000, Data(33, 21), 64),
      Block(k_freeload, Layout::Freeload, 0x1000, Data(1024, 22)),
  };
  for (const bool pauses : {true, false}) {
    const auto files = Decode(Tape(blocks, pauses));
    ASSERT_EQ(files.size(), blocks.size()) << pauses;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      ExpectFile(files[i], blocks[i], "Successful", std::to_string(i));
    }
  }
}

TEST(Freeload, AWrongCheckbyteStillDeliversTheBytesInEveryLayout) {
  for (const Layout layout :
       {Layout::Freeload, Layout::OceanF1, Layout::OceanF2, Layout::OceanF4}) {
    BlockSpec spec = Block(k_freeload, layout, 0x0801, Data(400, 30));
    spec.checkbyte_delta = 0x11;
    const auto files = Decode(Tape({spec}));
    ASSERT_EQ(files.size(), 1u) << LayoutReport(layout);
    ExpectFile(files[0], spec, "Checksum error!", LayoutReport(layout));
  }
}

// A damaged Freeload block whose bytes, read as Ocean New F1's header, announce one byte
// at $2D08 and then its matching checkbyte: the wrong layout verifies by chance, but its
// block would end six bytes in, where the tape's goes on.
TEST(Freeload, AWrongLayoutThatVerifiesByChanceDoesNotPassForTheBlock) {
  std::vector<uint8_t> data = Data(300, 90);  // $0801-$092D: header 01 08 2D 09
  data[0] = 0x2D;                             // F1's end $2D09, its load $2D08
  data[2] = data[1];                          // F1's one byte, then its checkbyte
  BlockSpec spec = Block(k_freeload, Layout::Freeload, 0x0801, data);
  spec.checkbyte_delta = 1;
  const auto files = Decode(Tape({spec}));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], spec, "Checksum error!", "damaged");
}

TEST(Freeload, ABlockCutOffByTheTapeEndIsSaidToBeCutShort) {
  PulseTrain tape;
  AppendBlock(tape, Block(k_freeload, Layout::Freeload, 0x0801, Data(100, 40)));
  std::vector<int32_t> pulses = encode::CyclesToHostUnits(tape.cycles());
  // Cut in the 61st data byte: 60 whole ones are on the tape.
  constexpr std::size_t k_bytes_cut = 41 - 1;  // the checkbyte and 39 data bytes
  pulses.resize(pulses.size() - 8 * k_bytes_cut - 3);
  const auto files = Decode(pulses);
  ASSERT_EQ(files.size(), 1u);
  // The host reads no further than the cut; the plug-in has zeros past it.
  const std::vector<uint8_t> data = Data(100, 40);
  ASSERT_EQ(files[0].data.size(), 100u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 60, files[0].data.begin()));
  const Reports expected = {{"Found", 0},
                            {"Freeload block", 0},
                            {"Start address:", 0x0801},
                            {"End address:", 0x0801 + 100},
                            {"Data block cut short at:", 0x0801 + 60}};
  EXPECT_EQ(files[0].reports, expected);
}

// The whole family on one tape, each block followed by a pause.
std::vector<BlockSpec> FamilyBlocks() {
  return {
      Block(k_freeload, Layout::Freeload, 0x0801, Data(900, 80)),
      Block(k_hitload, Layout::Freeload, 0x2000, Data(700, 81)),
      Block(k_ocean_t1, Layout::OceanF1, 0x3000, Data(500, 82), 128, {0x65 * 8}),
      Block(k_ocean_t2, Layout::OceanF1, 0x4000, Data(400, 83)),
      Block(k_ocean_t1, Layout::OceanF2, 0x5000, Data(600, 84)),
      Block(k_ocean_f4, Layout::OceanF4, 0x6000, Data(256, 85)),
      Block(k_slow_t1, Layout::Freeload, 0x7000, Data(300, 86), 64),
  };
}

// The loader comes first, as a standard file, as on the family's tapes.
const Program& BootFile() {
  static const Program boot{0x0801, Data(200, 79), Program::MakeName("LOADER")};
  return boot;
}

std::vector<uint32_t> FamilyCycles() {
  PulseTrain tape;
  encode::AppendStandardFile(tape, BootFile());
  tape.Gap(encode::k_gap_between_files_seconds);
  for (const BlockSpec& block : FamilyBlocks()) {
    AppendBlock(tape, block);
    tape.Gap(encode::k_gap_between_files_seconds);
  }
  return tape.Take();
}

// Read as `nastro extract` reads it with no flags: every plug-in running, the speed
// calibrated.
class EveryPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nastro-freeload-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // The loader is the standard plug-in's, each block one file of this plug-in's, all
  // verified, and no plug-in claims anything else.
  void ExpectTheFamily(const std::filesystem::path& recording) const {
    const std::filesystem::path root = PluginPath("tl_freeload").parent_path().parent_path();
    core::PluginLanes lanes(root, core::ChoosePlugins(root, {}), 1);
    core::ExtractOptions options;
    options.speed.automatic = true;
    core::Extractor extractor(lanes, options);
    const std::string name = recording.filename().string();
    const core::TapeResult result =
        extractor.ExtractOne(core::TapeInput::File(recording, name), core::Cancellation());
    ASSERT_FALSE(result.error) << *result.error;
    const std::vector<BlockSpec> blocks = FamilyBlocks();
    ASSERT_EQ(result.files.size(), 1 + blocks.size()) << name;
    EXPECT_EQ(result.files[0].format, "standard") << name;
    EXPECT_EQ(result.files[0].status, FileStatus::Ok) << name;
    EXPECT_EQ(result.files[0].data, BootFile().data) << name;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const FoundFile& file = result.files[1 + i];
      EXPECT_EQ(file.format, "freeload") << name << " " << i;
      EXPECT_EQ(file.status, FileStatus::Ok) << name << " " << i;
      EXPECT_EQ(file.start, blocks[i].start) << name << " " << i;
      EXPECT_EQ(file.data, blocks[i].data) << name << " " << i;
    }
  }

  std::filesystem::path m_dir;
};

TEST_F(EveryPlugin, GivesExactlyTheFamilysFilesFromATapAndAWav) {
  encode::WriteTap(m_dir / "family.tap", FamilyCycles());
  ExpectTheFamily(m_dir / "family.tap");
  encode::WriteAudio(m_dir / "family.wav", FamilyCycles());
  ExpectTheFamily(m_dir / "family.wav");
}

// A field deck (jittered edges, wow, flutter, a little slow) through a dull causal head,
// with hiss on the tape.
TEST_F(EveryPlugin, GivesExactlyTheFamilysFilesFromAWornRecording) {
  channel::Degradation degradation;
  degradation.speed = 0.97;
  degradation.jitter_us = 4;
  degradation.wow_percent = 0.5;
  degradation.flutter_percent = 0.2;
  degradation.low_pass_hz = 4000;
  degradation.head_filter = channel::HeadFilter::Butterworth2;
  degradation.high_pass_hz = 100;
  degradation.snr_db = 20;
  degradation.hiss_on_tape = true;
  degradation.lead_in_seconds = 1;
  channel::WriteDegradedTape(m_dir / "worn.wav", FamilyCycles(), degradation, m_dir);
  ExpectTheFamily(m_dir / "worn.wav");
}

// Every other format's tape, played from slow to fast: no pilot of theirs is followed by
// this family's sync, whatever speed makes their pulses look like this family's.
TEST(Freeload, FindsNothingOnOtherFormatsTapes) {
  const std::vector<Program> programs = {
      {0x0801, Data(3000, 50), Program::MakeName("ONE")},
      {0xC000, Data(600, 51), Program::MakeName("TWO")},
  };
  for (const FormatInfo& format : k_formats) {
    if (format.name == "freeload") continue;
    const std::vector<int32_t> recorded = encode::EncodeTapeAsHostUnits(format.name, programs);
    for (const double speed : {0.8, 0.9, 1.0, 1.1, 1.25}) {
      std::vector<int32_t> played;
      played.reserve(recorded.size());
      for (const int32_t pulse : recorded) {
        played.push_back(static_cast<int32_t>(std::lround(static_cast<double>(pulse) / speed)));
      }
      EXPECT_TRUE(Decode(played).empty()) << format.name << " at " << speed;
    }
  }
}

TEST(Freeload, ReadsNoPulseOnceTheHostSaysStop) {
  const BlockSpec spec = Block(k_freeload, Layout::Freeload, 0x0801, Data(200, 60));
  const std::vector<int32_t> pulses = Tape({spec, spec});
  // Stops that fall in the pause, the pilot, the header and the data.
  for (const uint64_t stop_at : {0u, 1u, 500u, 1030u, 1050u, 1200u, 2000u}) {
    PluginHarness harness(PluginPath("tl_freeload"), pulses);
    std::optional<uint64_t> first_stop;
    harness.session().set_stop_rule([&](uint64_t served) {
      if (served < stop_at) return false;
      if (!first_stop) first_stop = served;
      return true;
    });
    TapeHeader header{};
    EXPECT_FALSE(harness.session().FindHeader(header)) << stop_at;
    ASSERT_TRUE(first_stop.has_value()) << stop_at;
    EXPECT_EQ(harness.session().pulses_served() - *first_stop, KnownFormat("freeload").stop_bound)
        << stop_at;
    EXPECT_TRUE(harness.session().reports().empty()) << stop_at;
  }
}

TEST(Freeload, AStopThatIsTakenBackLetsTheSearchFindTheFile) {
  const BlockSpec spec = Block(k_freeload, Layout::Freeload, 0x0801, Data(64, 70));
  PluginHarness harness(PluginPath("tl_freeload"), Tape({spec}));
  harness.session().set_stop_rule(ScriptedStops({true, false}));
  EXPECT_FALSE(harness.Next().has_value());
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  ExpectFile(*file, spec, "Successful", "after the stop");
}

}  // namespace
}  // namespace nastro::test
