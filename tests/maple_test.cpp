// tl_maple, the standard Commodore ROM format, through its real ABI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats.h"
#include "plugin_harness.h"
#include "standard.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;
namespace standard = encode::standard;

// Pulses per encoded byte and bytes in a full countdown, taken from the encoder so the test's
// positions move with it.
constexpr std::size_t k_byte_pulses = standard::k_pulses_per_byte;
constexpr std::size_t k_countdown_bytes = standard::k_full_countdown;
// tl_maple asks about a stop once every 16 pulses.
constexpr uint64_t k_pulses_per_stop_question = 16;

// Data byte i is (i * 13 + 5) truncated to 8 bits: i = 0 gives 5, and i = 20 gives 265, which
// becomes 9.
Program MakeProgram(uint16_t load, std::size_t size, encode::TapeName name) {
  Program program{load, {}, name};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 13 + 5));
  return program;
}

// The reports a file is expected to produce, in order: the found text, start address, end address,
// and last the verdict.
Reports FileReports(const Program& program, const char* verdict) {
  return {{FoundText(program.name), 0},
          {"Start address:", program.load_address},
          {"End address:", program.end_address()},
          {verdict, 0}};
}

// Runs the tl_maple plugin over the pulses until it finds no more files, and returns each file it
// decoded.
std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_maple"), pulses).All();
}

void ExpectFile(const DecodedFile& file, const Program& program, const char* verdict) {
  EXPECT_EQ(file.header.StartAddress, program.load_address);
  EXPECT_EQ(file.header.EndAddress, program.end_address());
  EXPECT_TRUE(std::equal(program.name.begin(), program.name.end(), file.header.FileName));
  EXPECT_EQ(file.data, program.data);
  EXPECT_EQ(file.reports, FileReports(program, verdict));
}

// Where the encoder put each block copy of one file: pulse index of its first marker.
struct Layout {
  // Pulse indices: the first marker of each of the four block copies, and the total pulse count of
  // the file.
  std::size_t header_first, header_repeat, data_first, data_repeat, end;
};

// A copy spans its countdown bytes, its payload and one byte more, each k_byte_pulses long, plus
// two pulses.
std::size_t CopyPulses(std::size_t payload) {
  return (k_countdown_bytes + payload + 1) * k_byte_pulses + 2;
}

// Adds up the file piece by piece: header leader, header copy, repeat leader, header repeat,
// after-header leader, one pulse, data leader, then the two data copies and the trailer. Each
// field is the running sum at the start of its copy.
Layout LayoutOf(const Program& program) {
  Layout layout{};
  layout.header_first = standard::k_header_leader;
  layout.header_repeat =
      layout.header_first + CopyPulses(standard::k_header_length) + standard::k_repeat_leader;
  layout.data_first = layout.header_repeat + CopyPulses(standard::k_header_length) +
                      standard::k_after_header_repeat + 1 + standard::k_data_leader;
  layout.data_repeat =
      layout.data_first + CopyPulses(program.data.size()) + standard::k_repeat_leader;
  layout.end = layout.data_repeat + CopyPulses(program.data.size()) + standard::k_trailer;
  return layout;
}

// Pulse index of payload byte `index` (its marker) in the copy starting at `copy`.
std::size_t ByteAt(std::size_t copy, std::size_t index) {
  // Skips the copy's countdown bytes, so index 0 is the first payload byte.
  return copy + (k_countdown_bytes + index) * k_byte_pulses;
}

std::vector<int32_t> ToHost(const std::vector<uint32_t>& cycles) {
  return encode::CyclesToHostUnits(cycles);
}

TEST(Maple, LayoutOfTheEncodedTapeIsTheRomLayout) {
  const Program program = MakeProgram(0x0801, 300, Program::MakeName("LAYOUT"));
  PulseTrain tape;
  encode::AppendStandardFile(tape, program);
  const Layout layout = LayoutOf(program);
  // The total must equal layout.end exactly; every damage and stop position below is computed from
  // LayoutOf and relies on this.
  ASSERT_EQ(tape.cycles().size(), layout.end);
  // First marker of each copy, then its first countdown byte's lowest bit (1 for 0x89/0x09).
  for (std::size_t copy :
       {layout.header_first, layout.header_repeat, layout.data_first, layout.data_repeat}) {
    EXPECT_EQ(tape.cycles()[copy], standard::k_long_cycles) << copy;
    EXPECT_EQ(tape.cycles()[copy + 1], standard::k_medium_cycles) << copy;
    // The pulse just before each copy is short, the last one of the leader in front of it.
    EXPECT_EQ(tape.cycles()[copy - 1], standard::k_short_cycles) << copy;
  }
}

TEST(Maple, DecodesEncodedFiles) {
  // A NUL in the middle of the name checks that all 16 name bytes come through, not just those
  // before the NUL.
  encode::TapeName with_nul = Program::MakeName("ABCDEFGHIJKLMNOP");
  with_nul[5] = 0;
  // 192 bytes is as long as a header block; 0xFFF0 + 32 ends below its start; 0xFFFF bytes is the
  // largest size.
  const std::vector<Program> cases = {
      MakeProgram(0x0801, 1, Program::MakeName("ONE BYTE")),
      MakeProgram(0x0801, 192, Program::MakeName("AS LONG AS A HEADER")),
      MakeProgram(0xC000, 4096, Program::MakeName("ABCDEFGHIJKLMNOP")),
      MakeProgram(0xFFF0, 32, Program::MakeName("WRAPS")),  // end 0x0010, below the start
      MakeProgram(0x1000, 10, with_nul),
      MakeProgram(0x0001, 0xFFFF, Program::MakeName("LARGEST")),
  };
  for (const Program& program : cases) {
    SCOPED_TRACE(FoundText(program.name));
    const auto files = Decode(encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1)));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful");
  }
}

TEST(Maple, TakesRelocatableProgramsAndFindsEveryFileInOrder) {
  const std::vector<Program> programs = {MakeProgram(0x0801, 300, Program::MakeName("FIRST")),
                                         MakeProgram(0x2000, 5, Program::MakeName("SECOND")),
                                         MakeProgram(0x4000, 77, Program::MakeName("THIRD"))};
  PulseTrain tape;
  // Both the relocatable and the plain program types must be decoded, each after a 0.3-second gap.
  standard::AppendFile(tape, programs[0], standard::k_type_relocatable_program);
  tape.Gap(0.3);
  standard::AppendFile(tape, programs[1], standard::k_type_program);
  tape.Gap(0.3);
  standard::AppendFile(tape, programs[2], standard::k_type_relocatable_program);
  const auto files = Decode(ToHost(tape.cycles()));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) ExpectFile(files[i], programs[i], "Successful");
}

TEST(Maple, ReadsPulsesThatSpreadTenPercentEitherWay) {
  const std::vector<Program> programs = {MakeProgram(0x0801, 2000, Program::MakeName("WOBBLY")),
                                         MakeProgram(0x3000, 100, Program::MakeName("FLUTTER"))};
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", programs);
  // A fixed seed keeps the jitter, and so the test, the same on every run.
  std::mt19937 rng(20240611);
  for (uint32_t& length : cycles) {
    // rng() / 2^32 lies in [0, 1), so each length is scaled by a factor in [0.9, 1.1).
    const double factor = 0.9 + 0.2 * static_cast<double>(rng()) / 4294967296.0;
    length = static_cast<uint32_t>(static_cast<double>(length) * factor);
  }
  const auto files = Decode(ToHost(cycles));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) ExpectFile(files[i], programs[i], "Successful");
}

// Damage done to the pulses of one byte, counted from its marker.
using Damage = std::function<void(std::vector<uint32_t>&, std::size_t byte)>;

// Swapping pulses 2 and 3 of the byte flips its lowest data bit, as the checksum test's
// expected[10] ^= 0x01 shows.
void FlipBit(std::vector<uint32_t>& cycles, std::size_t byte) {  // a parity error
  std::swap(cycles[byte + 2], cycles[byte + 3]);
}
void FlipBitAndCheck(std::vector<uint32_t>& cycles, std::size_t byte) {  // parity still holds
  FlipBit(cycles, byte);
  std::swap(cycles[byte + 18], cycles[byte + 19]);
}
// Pulses 6 and 7 both short do not form a valid pair.
void BreakPair(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles[byte + 6] = cycles[byte + 7] = standard::k_short_cycles;
}
// Removing pulse 9 shifts every later pulse one place earlier; AddPulse inserts one and shifts
// them later.
void DropPulse(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles.erase(cycles.begin() + static_cast<std::ptrdiff_t>(byte + 9));
}
void AddPulse(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles.insert(cycles.begin() + static_cast<std::ptrdiff_t>(byte + 9), standard::k_medium_cycles);
}
void BlurMarker(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles[byte] = standard::k_medium_cycles;
}
// Three bytes' worth of pulses become long, covering the damaged byte and the two after it.
void Dropout(std::vector<uint32_t>& cycles, std::size_t byte) {  // three bytes of noise
  for (std::size_t i = 0; i < 3 * k_byte_pulses; ++i) cycles[byte + i] = standard::k_long_cycles;
}

struct DamageCase {
  const char* what;
  Damage damage;
};

// A function-local static, built on first use and shared by every test that calls it.
const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"parity", FlipBit},       {"pair", BreakPair},    {"dropped pulse", DropPulse},
      {"extra pulse", AddPulse}, {"marker", BlurMarker}, {"dropout", Dropout},
  };
  return cases;
}

// Each kind of damage hits the header's type and first name byte, and the first, middle and last
// data bytes of the first copies only. The untouched repeats must let every byte be recovered.
TEST(Maple, RepairsADamagedFirstCopyFromTheRepeat) {
  const Program program = MakeProgram(0x0801, 400, Program::MakeName("REPAIRED"));
  const Layout layout = LayoutOf(program);
  const std::vector<uint32_t> clean = encode::EncodeTape("standard", std::span(&program, 1));
  for (const DamageCase& damage : DamageCases()) {
    SCOPED_TRACE(damage.what);
    // Each damage case starts from a fresh copy of the clean tape.
    std::vector<uint32_t> cycles = clean;
    // Later positions first, so that a dropped or added pulse does not move the others.
    damage.damage(cycles, ByteAt(layout.data_first, 399));  // the last data byte
    damage.damage(cycles, ByteAt(layout.data_first, 200));
    damage.damage(cycles, ByteAt(layout.data_first, 0));
    damage.damage(cycles, ByteAt(layout.header_first, 5));  // the name's first byte
    damage.damage(cycles, ByteAt(layout.header_first, 0));  // the type
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful");
  }
}

TEST(Maple, ReportsAChecksumErrorWhenNeitherCopyHoldsTheByte) {
  const Program program = MakeProgram(0x0801, 64, Program::MakeName("RUINED"));
  const Layout layout = LayoutOf(program);
  struct Case {
    const char* what;
    Damage first, repeat;
  };
  const std::vector<Case> cases = {
      {"both copies fail parity", FlipBit, FlipBit},
      {"the first copy is wrong with sound parity", FlipBitAndCheck, [](auto&, std::size_t) {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
    // The repeat is damaged before the first copy because it lies later on the tape, so no pulse
    // positions shift under it.
    test.repeat(cycles, ByteAt(layout.data_repeat, 10));
    test.first(cycles, ByteAt(layout.data_first, 10));
    PluginHarness harness(PluginPath("tl_maple"), ToHost(cycles));
    const auto file = harness.Next();
    ASSERT_TRUE(file.has_value());
    std::vector<uint8_t> expected = program.data;
    expected[10] ^= 0x01;  // the first copy's byte, delivered all the same
    EXPECT_EQ(file->data, expected);
    EXPECT_EQ(file->reports, FileReports(program, "Checksum error!"));
  }
}

// Damaged header padding in both copies makes the verdict a checksum error, while the addresses
// and name still read correctly.
TEST(Maple, ADamagedHeaderThatCannotBeRepairedFailsTheFile) {
  const Program program = MakeProgram(0x0801, 64, Program::MakeName("HEADER"));
  const Layout layout = LayoutOf(program);
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
  FlipBit(cycles, ByteAt(layout.header_repeat, 100));  // in the padding: the addresses hold
  FlipBit(cycles, ByteAt(layout.header_first, 100));
  const auto files = Decode(ToHost(cycles));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], program, "Checksum error!");
}

// A file built copy by copy, for what the ROM's own layout never shows.
struct CopyPlan {
  // The defaults describe the ROM's own copy: present, with a full countdown.
  bool present = true;
  uint8_t countdown_from = standard::k_full_countdown;
};

// The leaders are written even when a copy is left out, so an absent copy removes only its own
// pulses. `false` and `true` mark the first copy and the repeat.
void AppendBlock(PulseTrain& tape, const std::vector<uint8_t>& payload, std::size_t leader,
                 CopyPlan first, CopyPlan repeat) {
  standard::Leader(tape, leader);
  if (first.present) standard::BlockCopy(tape, payload, false, first.countdown_from);
  standard::Leader(tape, standard::k_repeat_leader);
  if (repeat.present) standard::BlockCopy(tape, payload, true, repeat.countdown_from);
  standard::Leader(tape, standard::k_after_header_repeat);
}

// The header block, a pause gap, the data block, then the trailer; both blocks sit behind
// 2000-pulse leaders.
void AppendCustomFile(PulseTrain& tape, const Program& program, CopyPlan header_first,
                      CopyPlan header_repeat, CopyPlan data_first, CopyPlan data_repeat,
                      uint8_t type = standard::k_type_program) {
  AppendBlock(
      tape,
      standard::HeaderPayload(type, program.load_address, program.end_address(), program.name),
      2000, header_first, header_repeat);
  tape.Gap(standard::k_pause_seconds);
  AppendBlock(tape, program.data, 2000, data_first, data_repeat);
  standard::Leader(tape, standard::k_trailer);
}

TEST(Maple, ReadsShortenedCountdownsAndLostCopies) {
  const Program program = MakeProgram(0x0900, 50, Program::MakeName("CLIPPED"));
  const CopyPlan full;
  struct Case {
    const char* what;
    CopyPlan header_first, header_repeat, data_first, data_repeat;
  };
  // When `present` is false the countdown value is never used, so 9 has no effect there.
  const std::vector<Case> cases = {
      {"countdowns from 6 and 3", {true, 6}, {true, 3}, {true, 6}, {true, 3}},
      {"countdowns of one byte", {true, 1}, {true, 1}, {true, 1}, {true, 1}},
      {"first copies lost", {false, 9}, full, {false, 9}, full},
      {"repeats lost", full, {false, 9}, full, {false, 9}},
      {"header repeat and data first copy lost", full, {false, 9}, {false, 9}, full},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    PulseTrain tape;
    AppendCustomFile(tape, program, test.header_first, test.header_repeat, test.data_first,
                     test.data_repeat);
    const auto files = Decode(ToHost(tape.cycles()));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful");
  }
}

TEST(Maple, ATapeThatEndsInTheLastRepeatStillGivesTheFile) {
  const Program program = MakeProgram(0x0801, 300, Program::MakeName("LAST"));
  const Layout layout = LayoutOf(program);
  // One cut falls 40 pulses into the data repeat, the other at its byte 150. In both the first
  // data copy is whole.
  for (const std::size_t cut : {layout.data_repeat + 40, ByteAt(layout.data_repeat, 150)}) {
    auto pulses = encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1));
    pulses.resize(cut);
    const auto files = Decode(pulses);
    ASSERT_EQ(files.size(), 1u) << "cut at pulse " << cut;
    ExpectFile(files[0], program, "Successful");
  }
  // Cut inside the first copy there is no whole copy to give.
  auto pulses = encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1));
  pulses.resize(ByteAt(layout.data_first, 150));
  EXPECT_TRUE(Decode(pulses).empty());
}

TEST(Maple, PassesOverEverythingButProgramHeaders) {
  const Program program = MakeProgram(0x0801, 20, Program::MakeName("PROGRAM"));
  const Program other = MakeProgram(0x1000, 20, Program::MakeName("OTHER"));
  const CopyPlan full;
  PulseTrain tape;
  // A data file: its header, then a 192-byte data-file block whose second and third
  // bytes would make fine addresses.
  standard::Leader(tape, 2000);
  // A data-file header, with addresses that must not lead the plugin to report a program.
  const auto data_header = standard::HeaderPayload(standard::k_type_data_header, 0x033C, 0x03FC,
                                                   Program::MakeName("DATA"));
  AppendBlock(tape, data_header, 2000, full, full);
  std::vector<uint8_t> data_block(standard::k_header_length, 0x41);
  data_block[0] = standard::k_type_data_block;
  AppendBlock(tape, data_block, 2000, full, full);
  // Unknown types and an end-of-tape block.
  AppendCustomFile(tape, other, full, full, full, full, 0);
  AppendCustomFile(tape, other, full, full, full, full, 0x83);
  AppendBlock(tape,
              standard::HeaderPayload(standard::k_type_end_of_tape, 0, 0, Program::SpaceName()),
              2000, full, full);
  standard::AppendFile(tape, program);
  const auto files = Decode(ToHost(tape.cycles()));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], program, "Successful");
}

TEST(Maple, AFileWhoseDataBlockIsLostFailsAndTheNextIsStillFound) {
  const Program lost = MakeProgram(0x0801, 40, Program::MakeName("LOST"));
  const Program next = MakeProgram(0x2000, 40, Program::MakeName("NEXT"));
  PulseTrain tape;
  // Both header copies are present, and both data copies are absent.
  AppendCustomFile(tape, lost, {}, {}, {false, 9}, {false, 9});
  standard::AppendFile(tape, next);
  const auto files = Decode(ToHost(tape.cycles()));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].header.StartAddress, lost.load_address);
  EXPECT_EQ(files[0].data.size(), lost.data.size());
  // The file is still reported with its full data size, and its last report is the checksum error.
  EXPECT_EQ(files[0].reports.back(), (std::pair<std::string, uint16_t>{"Checksum error!", 0}));
  ExpectFile(files[1], next, "Successful");
}

TEST(Maple, ReadsNoPulseOnceTheHostSaysStop) {
  PluginHarness harness(
      PluginPath("tl_maple"),
      encode::EncodeTapeAsHostUnits(
          "standard", std::vector<Program>{MakeProgram(0x0801, 10, Program::MakeName("X"))}));
  // The plugin is told to stop at its very first question.
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header;
  // The header is filled with 0xAA so that any write by FindHeader would show, and 0xAAAA proves
  // the start address was left alone.
  std::memset(&header, 0xAA, sizeof header);
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_EQ(harness.session().pulses_served(), 0u);
  EXPECT_TRUE(harness.session().reports().empty());
  EXPECT_EQ(header.StartAddress, 0xAAAA);  // untouched
}

TEST(Maple, ReturnsWithinABoundedNumberOfPulsesAfterAStop) {
  const Program program = MakeProgram(0x0801, 500, Program::MakeName("STOPPED"));
  const std::vector<int32_t> pulses =
      encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1));
  const Layout layout = LayoutOf(program);
  // Stops in the leader, in each copy of each block, between blocks, and past the end.
  const std::vector<uint64_t> stops = {1,
                                       100,
                                       layout.header_first - 5,
                                       ByteAt(layout.header_first, 50),
                                       layout.header_repeat + 7,
                                       layout.data_first - 1000,
                                       ByteAt(layout.data_first, 3),
                                       ByteAt(layout.data_repeat, 250) + 11,
                                       layout.end - 3,
                                       layout.end + 1000};
  for (uint64_t stop : stops) {
    SCOPED_TRACE(stop);
    PluginHarness harness(PluginPath("tl_maple"), pulses);
    harness.session().set_stop_rule(StopAfterPulses(stop));
    std::vector<DecodedFile> files = harness.All();
    // The plugin may run past the stop by up to one question interval. The base is capped at the
    // tape's length, for stops beyond the end.
    const uint64_t limit = std::min<uint64_t>(stop, pulses.size()) + k_pulses_per_stop_question;
    EXPECT_LE(harness.session().pulses_served(), limit);
    // A file is reported only when a whole data copy was read before the stop.
    const std::size_t data_first_end = layout.data_repeat - standard::k_repeat_leader;
    EXPECT_EQ(files.size(), stop > data_first_end ? 1u : 0u);
  }
}

}  // namespace
}  // namespace nastro::test
