// tl_maple, the standard Commodore ROM format, through its real ABI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file_status.h"
#include "plugin_harness.h"
#include "scanner.h"
#include "standard_encoder.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;
namespace standard = encode::standard;

constexpr std::size_t k_byte_pulses = standard::k_pulses_per_byte;
constexpr std::size_t k_countdown_bytes = standard::k_full_countdown;
// tl_maple asks about a stop once every 16 pulses.
constexpr uint64_t k_pulses_per_stop_question = 16;

Program MakeProgram(uint16_t load, std::size_t size, encode::TapeName name) {
  Program program{load, {}, name};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 13 + 5));
  return program;
}

constexpr const char* k_one_copy = "Read from one copy";
constexpr const char* k_both_copies = "Merged from both copies";

Reports FileReports(const Program& program, const char* verdict, const char* how = k_one_copy) {
  return {{FoundText(program.name), 0},
          {"Start address:", program.load_address},
          {"End address:", program.end_address()},
          {how, 0},
          {verdict, 0}};
}

// The verdict the host reads out of the file's reports.
FileStatus StatusOf(const DecodedFile& file) {
  std::vector<ReportLine> lines;
  for (const auto& [text, value] : file.reports) lines.push_back({text, value, 0});
  return StatusFromReports(lines);
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_maple"), pulses).All();
}

void ExpectFile(const DecodedFile& file, const Program& program, const char* verdict,
                const char* how = k_one_copy) {
  EXPECT_EQ(file.header.StartAddress, program.load_address);
  EXPECT_EQ(file.header.EndAddress, program.end_address());
  EXPECT_TRUE(std::equal(program.name.begin(), program.name.end(), file.header.FileName));
  EXPECT_EQ(file.data, program.data);
  EXPECT_EQ(file.reports, FileReports(program, verdict, how));
}

// Where the encoder put each block copy of one file: pulse index of its first marker.
struct Layout {
  std::size_t header_first, header_repeat, data_first, data_repeat, end;
};

std::size_t CopyPulses(std::size_t payload) {
  return (k_countdown_bytes + payload + 1) * k_byte_pulses + 2;
}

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
  ASSERT_EQ(tape.cycles().size(), layout.end);
  // First marker of each copy, then its first countdown byte's lowest bit (1 for 0x89/0x09).
  for (std::size_t copy :
       {layout.header_first, layout.header_repeat, layout.data_first, layout.data_repeat}) {
    EXPECT_EQ(tape.cycles()[copy], standard::k_long_cycles) << copy;
    EXPECT_EQ(tape.cycles()[copy + 1], standard::k_medium_cycles) << copy;
    EXPECT_EQ(tape.cycles()[copy - 1], standard::k_short_cycles) << copy;
  }
}

TEST(Maple, DecodesEncodedFiles) {
  encode::TapeName with_nul = Program::MakeName("ABCDEFGHIJKLMNOP");
  with_nul[5] = 0;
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
  std::mt19937 rng(20240611);
  for (uint32_t& length : cycles) {
    const double factor = 0.9 + 0.2 * static_cast<double>(rng()) / 4294967296.0;
    length = static_cast<uint32_t>(static_cast<double>(length) * factor);
  }
  const auto files = Decode(ToHost(cycles));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) ExpectFile(files[i], programs[i], "Successful");
}

// Damage done to the pulses of one byte, counted from its marker.
// Damage done to the pulses of one byte, counted from its marker.
using Damage = std::function<void(std::vector<uint32_t>&, std::size_t byte)>;

void FlipBit(std::vector<uint32_t>& cycles, std::size_t byte) {  // a parity error
  std::swap(cycles[byte + 2], cycles[byte + 3]);
}
void FlipBitAndCheck(std::vector<uint32_t>& cycles, std::size_t byte) {  // parity still holds
  FlipBit(cycles, byte);
  std::swap(cycles[byte + 18], cycles[byte + 19]);
}
void BreakPair(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles[byte + 6] = cycles[byte + 7] = standard::k_short_cycles;
}
void DropPulse(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles.erase(cycles.begin() + static_cast<std::ptrdiff_t>(byte + 9));
}
void AddPulse(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles.insert(cycles.begin() + static_cast<std::ptrdiff_t>(byte + 9), standard::k_medium_cycles);
}
void BlurMarker(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles[byte] = standard::k_medium_cycles;
}
// A lost marker, then noise and a bit that read as an end marker, (long, short).
void FalseEndMarker(std::vector<uint32_t>& cycles, std::size_t byte) {
  cycles[byte] = standard::k_medium_cycles;
  cycles[byte + 2] = standard::k_long_cycles;
  cycles[byte + 3] = standard::k_short_cycles;
}
void Dropout(std::vector<uint32_t>& cycles, std::size_t byte) {  // three bytes of noise
  for (std::size_t i = 0; i < 3 * k_byte_pulses; ++i) cycles[byte + i] = standard::k_long_cycles;
}

// A dropout of about 30 ms: three bytes' worth of pulses, from mid-byte.
constexpr std::size_t k_dropout_pulses = 63;
constexpr std::size_t k_mid_byte = 7;

// The dropout's pulses merged into `pieces` pulses: the cycles are lost, the time is kept.
Damage MergedCycles(std::size_t pieces) {
  return [pieces](std::vector<uint32_t>& cycles, std::size_t byte) {
    const auto from = cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte);
    const auto to = from + static_cast<std::ptrdiff_t>(k_dropout_pulses);
    uint64_t total = 0;
    for (auto it = from; it != to; ++it) total += *it;
    const auto piece = static_cast<uint32_t>(total / pieces);
    cycles.erase(from, to);
    cycles.insert(cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte), pieces, piece);
  };
}
// The dropout's pulses gone with their time, as where the tape was spliced.
void LostCycles(std::vector<uint32_t>& cycles, std::size_t byte) {
  const auto from = cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte);
  cycles.erase(from, from + static_cast<std::ptrdiff_t>(k_dropout_pulses));
}
// Spurious pulses of `length` cycles, added in the middle of the byte's bits.
Damage ExtraCycles(std::size_t count, uint32_t length) {
  return [count, length](std::vector<uint32_t>& cycles, std::size_t byte) {
    cycles.insert(cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte), count, length);
  };
}

struct DamageCase {
  const char* what;
  Damage damage;
};

const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"parity", FlipBit},
      {"pair", BreakPair},
      {"dropped pulse", DropPulse},
      {"extra pulse", AddPulse},
      {"marker", BlurMarker},
      {"noise that passes for an end marker", FalseEndMarker},
      {"dropout", Dropout},
      {"30 ms, cycles merged into one", MergedCycles(1)},
      {"30 ms, cycles merged into three", MergedCycles(3)},
      {"30 ms of cycles lost", LostCycles},
      {"30 ms split into hiss",
       [](std::vector<uint32_t>& cycles, std::size_t byte) {
         // The dropout's time cut into many short pulses: extra cycles, time kept.
         const auto from = cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte);
         uint64_t total = 0;
         const auto to = from + static_cast<std::ptrdiff_t>(k_dropout_pulses);
         for (auto it = from; it != to; ++it) total += *it;
         cycles.erase(from, to);
         cycles.insert(cycles.begin() + static_cast<std::ptrdiff_t>(byte + k_mid_byte),
                       static_cast<std::size_t>(total / 200), 200);
       }},
      {"spurious short cycles", ExtraCycles(12, 200)},
      {"spurious long cycles", ExtraCycles(3, standard::k_long_cycles)},
  };
  return cases;
}

// Damage anywhere in the first copy, the countdown and the checksum included, costs
// nothing while the repeat is whole: the file comes from the repeat, byte for byte.
TEST(Maple, RepairsADamagedFirstCopyFromTheRepeat) {
  const Program program = MakeProgram(0x0801, 400, Program::MakeName("REPAIRED"));
  const Layout layout = LayoutOf(program);
  const std::vector<uint32_t> clean = encode::EncodeTape("standard", std::span(&program, 1));
  for (const DamageCase& damage : DamageCases()) {
    SCOPED_TRACE(damage.what);
    std::vector<uint32_t> cycles = clean;
    // Later positions first, so that pulses dropped or added do not move the others.
    damage.damage(cycles, ByteAt(layout.data_first, 399));  // the last data byte
    damage.damage(cycles, ByteAt(layout.data_first, 200));
    damage.damage(cycles, ByteAt(layout.data_first, 0));
    damage.damage(cycles, ByteAt(layout.data_first, 0) - 5 * k_byte_pulses);  // countdown
    damage.damage(cycles, ByteAt(layout.header_first, 5));  // the name's first byte
    damage.damage(cycles, ByteAt(layout.header_first, 0));  // the type
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful");
    EXPECT_EQ(StatusOf(files[0]), FileStatus::Ok);
  }
}

// With both copies damaged, in different places, each holds what the other lost, wherever
// lost or extra cycles moved the bytes after them.
TEST(Maple, MergesCopiesDamagedInDifferentPlaces) {
  const Program program = MakeProgram(0x0801, 600, Program::MakeName("MERGED"));
  const Layout layout = LayoutOf(program);
  struct Placed {
    std::size_t byte;
    Damage damage;
  };
  struct Case {
    const char* what;
    // Each from the end of the copy back, so that pulses dropped or added do not move the
    // places still to damage.
    std::vector<Placed> first, repeat;
  };
  const std::vector<Case> cases = {
      {"a 30 ms dropout in each", {{300, MergedCycles(2)}}, {{100, MergedCycles(1)}}},
      {"cycles lost in one, extra cycles in the other",
       {{450, LostCycles}},
       {{500, ExtraCycles(2, standard::k_long_cycles)}, {120, ExtraCycles(12, 200)}}},
      // Two dropouts that lose time leave a stretch in between that only the repeat's
      // bytes can place.
      {"a stretch between two losses", {{250, LostCycles}, {100, LostCycles}}, {{400, LostCycles}}},
      {"noise that passes for an end marker", {{100, FalseEndMarker}}, {{300, MergedCycles(1)}}},
      // The merged pulses stand for three bytes and as many pulses: the framing after them
      // is in step, up to the end marker, and only time tells bytes were lost.
      {"bytes merged in step just before the end", {{597, MergedCycles(3)}}, {{100, Dropout}}},
      {"damage at both ends of each",
       {{598, MergedCycles(1)}, {0, MergedCycles(1)}},
       {{450, MergedCycles(4)}, {300, Dropout}}},
  };
  const std::vector<uint32_t> clean = encode::EncodeTape("standard", std::span(&program, 1));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint32_t> cycles = clean;
    for (const Placed& placed : test.repeat) {
      placed.damage(cycles, ByteAt(layout.data_repeat, placed.byte));
    }
    for (const Placed& placed : test.first) {
      placed.damage(cycles, ByteAt(layout.data_first, placed.byte));
    }
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful", k_both_copies);
    EXPECT_EQ(StatusOf(files[0]), FileStatus::Ok);
  }
}

// A file is ok only when every byte was read cleanly, the copies agree and the checksum
// holds: a checksum that holds by chance proves nothing when the copies disagree.
TEST(Maple, IsNotOkUnlessItsBytesAreVerified) {
  const Program program = MakeProgram(0x0801, 64, Program::MakeName("RUINED"));
  const Layout layout = LayoutOf(program);
  struct Case {
    const char* what;
    std::vector<std::size_t> first_wrong;   // bytes the first copy reads wrong, parity sound
    std::vector<std::size_t> first_parity;  // bytes the first copy fails on parity
    std::vector<std::size_t> repeat_parity;
    std::vector<std::size_t> delivered_wrong;
    const char* how;
    const char* verdict;
    FileStatus status;
  };
  const std::vector<Case> cases = {
      {"neither copy reads the byte",
       {},
       {10},
       {10},
       {10},
       k_both_copies,
       "Checksum error!",
       FileStatus::ChecksumError},
      // The repeat's byte makes the checksum hold and is the one delivered.
      {"the copies disagree on a clean byte",
       {10},
       {},
       {},
       {},
       k_one_copy,
       "Copies disagree!",
       FileStatus::CopiesDisagree},
      // Both wrong bytes flip bit 0: the checksum holds over the first copy's bytes.
      {"the copies disagree and the checksum holds by chance",
       {10, 20},
       {},
       {30},
       {10, 20},
       k_one_copy,
       "Copies disagree!",
       FileStatus::CopiesDisagree},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
    for (std::size_t byte : test.repeat_parity) FlipBit(cycles, ByteAt(layout.data_repeat, byte));
    for (std::size_t byte : test.first_parity) FlipBit(cycles, ByteAt(layout.data_first, byte));
    for (std::size_t byte : test.first_wrong) {
      FlipBitAndCheck(cycles, ByteAt(layout.data_first, byte));
    }
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    std::vector<uint8_t> expected = program.data;
    for (std::size_t byte : test.delivered_wrong) expected[byte] ^= 0x01;
    EXPECT_EQ(files[0].data, expected);
    EXPECT_EQ(files[0].reports, FileReports(program, test.verdict, test.how));
    EXPECT_EQ(StatusOf(files[0]), test.status);
  }
}

TEST(Maple, ADamagedHeaderThatCannotBeRepairedFailsTheFile) {
  const Program program = MakeProgram(0x0801, 64, Program::MakeName("HEADER"));
  const Layout layout = LayoutOf(program);
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
  FlipBit(cycles, ByteAt(layout.header_repeat, 100));  // in the padding: the addresses hold
  FlipBit(cycles, ByteAt(layout.header_first, 100));
  const auto files = Decode(ToHost(cycles));
  ASSERT_EQ(files.size(), 1u);
  ExpectFile(files[0], program, "Checksum error!");
  EXPECT_EQ(StatusOf(files[0]), FileStatus::ChecksumError);
}

// A header's repeat, damaged just after its first copy, is not the data block, even when
// its bytes would pass for the data's checksum.
TEST(Maple, NeverTakesTheHeadersRepeatForTheData) {
  // 144 bytes, and a name that makes the XOR of the header's first 144 bytes equal its
  // 145th (0x20, padding): the repeat read as this file's data block would pass.
  Program program = MakeProgram(0x0801, 144, Program::MakeName("REPEAT"));
  const auto header = standard::HeaderPayload(standard::k_type_program, program.load_address,
                                              program.end_address(), program.name);
  uint8_t sum = 0;
  for (std::size_t i = 0; i < 5 + program.name.size(); ++i) sum ^= header[i];
  program.name[15] ^= sum;
  const Layout layout = LayoutOf(program);
  struct Case {
    const char* what;
    Damage damage;
    bool data_on_tape;
  };
  // Three whole bytes cut out: the framing stays in step and the repeat is exact, and
  // shorter.
  const Damage cut_in_step = [](std::vector<uint32_t>& cycles, std::size_t byte) {
    const auto from = cycles.begin() + static_cast<std::ptrdiff_t>(byte);
    cycles.erase(from, from + static_cast<std::ptrdiff_t>(3 * k_byte_pulses));
  };
  const std::vector<Case> cases = {
      {"cycles merged, data on tape", MergedCycles(3), true},
      {"bytes cut out in step, data on tape", cut_in_step, true},
      {"cycles lost, data on tape", LostCycles, true},
      {"cycles merged, data lost", MergedCycles(3), false},
      {"cycles lost, data lost", LostCycles, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
    if (!test.data_on_tape) cycles.resize(layout.data_first - standard::k_data_leader);
    for (const std::size_t byte : {std::size_t{170}, std::size_t{150}}) {
      test.damage(cycles, ByteAt(layout.header_repeat, byte));
    }
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    if (test.data_on_tape) {
      ExpectFile(files[0], program, "Successful");
      EXPECT_EQ(StatusOf(files[0]), FileStatus::Ok);
    } else {
      EXPECT_TRUE(files[0].data.empty());
      EXPECT_EQ(StatusOf(files[0]), FileStatus::NoData);
    }
  }
}

// A header's repeat that damage cuts short, with what reads as its end marker a few bytes
// in (an MP3's ringing did this), is still the header's: the data block follows it.
TEST(Maple, AHeadersRepeatCutShortIsNotTakenForTheData) {
  const Program program = MakeProgram(0x1801, 200, Program::MakeName("CUT SHORT"));
  const Layout layout = LayoutOf(program);
  for (const std::size_t byte : {std::size_t{3}, std::size_t{7}, std::size_t{12}}) {
    SCOPED_TRACE(byte);
    std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
    // The byte's marker (long, medium) read as the end marker (long, short).
    cycles[ByteAt(layout.header_repeat, byte) + 1] = standard::k_short_cycles;
    const auto files = Decode(ToHost(cycles));
    ASSERT_EQ(files.size(), 1u);
    ExpectFile(files[0], program, "Successful");
    EXPECT_EQ(StatusOf(files[0]), FileStatus::Ok);
  }
}

// A file built copy by copy, for what the ROM's own layout never shows.
struct CopyPlan {
  bool present = true;
  uint8_t countdown_from = standard::k_full_countdown;
};

void AppendBlock(PulseTrain& tape, const std::vector<uint8_t>& payload, std::size_t leader,
                 CopyPlan first, CopyPlan repeat) {
  standard::Leader(tape, leader);
  if (first.present) standard::BlockCopy(tape, payload, false, first.countdown_from);
  standard::Leader(tape, standard::k_repeat_leader);
  if (repeat.present) standard::BlockCopy(tape, payload, true, repeat.countdown_from);
  standard::Leader(tape, standard::k_after_header_repeat);
}

void AppendHeader(PulseTrain& tape, const Program& program, CopyPlan first = {},
                  CopyPlan repeat = {}, uint8_t type = standard::k_type_program) {
  AppendBlock(
      tape,
      standard::HeaderPayload(type, program.load_address, program.end_address(), program.name),
      2000, first, repeat);
  tape.Gap(standard::k_pause_seconds);
}

void AppendCustomFile(PulseTrain& tape, const Program& program, CopyPlan header_first,
                      CopyPlan header_repeat, CopyPlan data_first, CopyPlan data_repeat,
                      uint8_t type = standard::k_type_program) {
  AppendHeader(tape, program, header_first, header_repeat, type);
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

// A BASIC program for `base`: lines linked by their addresses, a 0 after each, and a link
// of 0 at the end.
std::vector<uint8_t> BasicProgram(uint16_t base, std::size_t lines) {
  std::vector<uint8_t> bytes;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t link_at = bytes.size();
    bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(10 * (line + 1)), 0});
    bytes.insert(bytes.end(), {0x99, ' ', '"', 'H', 'I', '"', 0});  // PRINT "HI"
    const auto next = static_cast<uint16_t>(base + bytes.size());
    bytes[link_at] = static_cast<uint8_t>(next & 0xFF);
    bytes[link_at + 1] = static_cast<uint8_t>(next >> 8);
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A recording that starts late holds data blocks with no header before them, or only their
// repeats. Each is a file of its own, named by 16 spaces and loaded where its BASIC line
// links say, or at the C64's BASIC start.
TEST(Maple, DeliversADataBlockWithNoHeader) {
  const CopyPlan full;
  const CopyPlan lost{false, 9};
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    CopyPlan first, repeat;
    uint16_t start;
  };
  const std::vector<Case> cases = {
      {"a C64 BASIC program", BasicProgram(0x0801, 20), full, full, 0x0801},
      {"the repeat alone", BasicProgram(0x0801, 20), lost, full, 0x0801},
      {"the first copy alone", BasicProgram(0x0801, 20), full, lost, 0x0801},
      {"a VIC-20 BASIC program", BasicProgram(0x1001, 3), full, full, 0x1001},
      {"no BASIC program", MakeProgram(0xC000, 300, {}).data, lost, full, 0x0801},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    PulseTrain tape;
    AppendBlock(tape, test.data, 2000, test.first, test.repeat);
    standard::Leader(tape, standard::k_trailer);
    const auto files = Decode(ToHost(tape.cycles()));
    ASSERT_EQ(files.size(), 1u);
    const auto end = static_cast<uint16_t>(test.start + test.data.size());
    EXPECT_EQ(files[0].header.StartAddress, test.start);
    EXPECT_EQ(files[0].header.EndAddress, end);
    EXPECT_EQ(files[0].name(), std::string(16, ' '));
    EXPECT_EQ(files[0].data, test.data);
    EXPECT_EQ(files[0].reports, (Reports{{"No header", 0},
                                         {"Start address:", test.start},
                                         {"End address:", end},
                                         {k_one_copy, 0},
                                         {"Successful", 0}}));
    EXPECT_EQ(StatusOf(files[0]), FileStatus::NoHeader);
  }
}

// A header with no data block after it is a file of no bytes whose status says so, and
// the "End address:" its header gave; the next file is still found.
TEST(Maple, ReportsAHeaderWhoseDataIsNotOnTheTape) {
  const Program lost = MakeProgram(0x0801, 40, Program::MakeName("LOST"));
  const Program next = MakeProgram(0x2000, 40, Program::MakeName("NEXT"));
  const Program longer = MakeProgram(0x0801, 41, Program::MakeName("LONGER"));
  struct Case {
    const char* what;
    std::function<void(PulseTrain&)> after_header;
    std::size_t files_after;
  };
  const std::vector<Case> cases = {
      {"the tape ends", [](PulseTrain& tape) { standard::Leader(tape, standard::k_trailer); }, 0},
      {"another file follows", [&](PulseTrain& tape) { standard::AppendFile(tape, next); }, 1},
      // A block one byte longer is not this file's data: it comes back with no header.
      {"a block of another length follows",
       [&](PulseTrain& tape) {
         AppendBlock(tape, longer.data, 2000, {}, {});
         standard::Leader(tape, standard::k_trailer);
       },
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    PulseTrain tape;
    AppendHeader(tape, lost);
    test.after_header(tape);
    const auto files = Decode(ToHost(tape.cycles()));
    ASSERT_EQ(files.size(), 1 + test.files_after);
    EXPECT_EQ(files[0].header.StartAddress, lost.load_address);
    EXPECT_EQ(files[0].header.EndAddress, lost.load_address);
    EXPECT_TRUE(files[0].data.empty());
    EXPECT_EQ(files[0].reports, (Reports{{FoundText(lost.name), 0},
                                         {"Start address:", lost.load_address},
                                         {"End address:", lost.end_address()},
                                         {"No data", 0}}));
    EXPECT_EQ(StatusOf(files[0]), FileStatus::NoData);
  }
}

TEST(Maple, ATapeThatEndsInTheLastRepeatStillGivesTheFile) {
  const Program program = MakeProgram(0x0801, 300, Program::MakeName("LAST"));
  const Layout layout = LayoutOf(program);
  for (const std::size_t cut : {layout.data_repeat + 40, ByteAt(layout.data_repeat, 150)}) {
    auto pulses = encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1));
    pulses.resize(cut);
    const auto files = Decode(pulses);
    ASSERT_EQ(files.size(), 1u) << "cut at pulse " << cut;
    ExpectFile(files[0], program, "Successful");
  }
}

// A tape that ends inside a file, through the host: the status it reads out of the
// reports, and the bytes it keeps.
struct CutCase {
  const char* where;
  std::size_t cut;    // pulses kept
  FileStatus status;  // what the host makes of it
  std::size_t bytes;  // how many of the program's bytes the file holds
  // Done to the first data copy before the cut, at byte `damaged`; none changes the count
  // of pulses, so the cut stays where it was meant to be.
  Damage damage = nullptr;
  std::size_t damaged = 0;
};

FoundFile ScanCut(const Program& program, const CutCase& test) {
  std::vector<uint32_t> cycles = encode::EncodeTape("standard", std::span(&program, 1));
  if (test.damage) test.damage(cycles, ByteAt(LayoutOf(program).data_first, test.damaged));
  cycles.resize(test.cut);
  const PluginLibrary plugin(PluginPath("tl_maple"));
  MemoryPulseSource source(ToHost(cycles));
  ScanResult result = ScanTape(plugin, "standard", source, {});
  EXPECT_EQ(result.files.size(), 1u);
  return result.files.empty() ? FoundFile{} : std::move(result.files[0]);
}

// The file holds the bytes the tape holds, and is ok only when some copy reached the
// block's end; a cut in the first copy leaves the bytes before it, never a made-up tail.
TEST(Maple, ATapeCutInsideAFileGivesTheBytesOnItAndSaysSo) {
  const Program program = MakeProgram(0x0801, 300, Program::MakeName("CUT"));
  const Layout layout = LayoutOf(program);
  const std::size_t first = layout.data_first;
  const std::size_t repeat = layout.data_repeat;
  const std::vector<CutCase> cases = {
      {"in the header's repeat", ByteAt(layout.header_repeat, 50), FileStatus::NoData, 0},
      {"in the data block's leader", first - 100, FileStatus::NoData, 0},
      {"in the countdown", first + 4 * k_byte_pulses + k_mid_byte, FileStatus::NoData, 0},
      {"in the first byte", ByteAt(first, 0) + k_mid_byte, FileStatus::NoData, 0},
      {"after the first byte", ByteAt(first, 1), FileStatus::Truncated, 1},
      {"in a marker", ByteAt(first, 150) + 1, FileStatus::Truncated, 150},
      {"mid-block", ByteAt(first, 150) + k_mid_byte, FileStatus::Truncated, 150},
      {"in the last byte", ByteAt(first, 299) + k_mid_byte, FileStatus::Truncated, 299},
      {"in the checksum", ByteAt(first, 300) + k_mid_byte, FileStatus::Truncated, 300},
      {"before the end marker", ByteAt(first, 301), FileStatus::Ok, 300},
      {"between the copies", repeat - 40, FileStatus::Ok, 300},
      {"in the repeat", ByteAt(repeat, 150) + k_mid_byte, FileStatus::Ok, 300},
      {"in the first copy, past damage", ByteAt(first, 200) + k_mid_byte, FileStatus::Truncated,
       200, BreakPair, 100},
      {"in the repeat, past the bytes damaged in the first", ByteAt(repeat, 290) + k_mid_byte,
       FileStatus::Ok, 300, Dropout, 280},
      {"in the repeat, before the bytes damaged in the first", ByteAt(repeat, 100) + k_mid_byte,
       FileStatus::ChecksumError, 300, Dropout, 280},
  };
  for (const CutCase& test : cases) {
    SCOPED_TRACE(test.where);
    const FoundFile file = ScanCut(program, test);
    EXPECT_EQ(file.status, test.status);
    EXPECT_EQ(file.announced_size(), program.data.size());
    ASSERT_EQ(file.data.size(), test.bytes);
    for (std::size_t i = 0; i < test.bytes; ++i) {
      const bool damaged =
          test.damage && test.status != FileStatus::Ok && i >= test.damaged && i < test.damaged + 3;
      if (!damaged) {
        ASSERT_EQ(file.data[i], program.data[i]) << "byte " << i;
      }
    }
  }
}

// Through the ABI alone: where the tape cut the block is an address, no verdict follows,
// and the bytes past the cut are never made up.
TEST(Maple, ACutFileReportsWhereTheTapeEnded) {
  const Program program = MakeProgram(0x0801, 300, Program::MakeName("CUT"));
  auto pulses = encode::EncodeTapeAsHostUnits("standard", std::span(&program, 1));
  pulses.resize(ByteAt(LayoutOf(program).data_first, 150) + k_mid_byte);
  const auto files = Decode(pulses);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].header.EndAddress, program.end_address());
  EXPECT_EQ(files[0].reports, (Reports{{FoundText(program.name), 0},
                                       {"Start address:", program.load_address},
                                       {"End address:", program.end_address()},
                                       {k_one_copy, 0},
                                       {"Data block cut short at:", program.load_address + 150}}));
  EXPECT_EQ(StatusOf(files[0]), FileStatus::Truncated);
  EXPECT_TRUE(std::equal(program.data.begin(), program.data.begin() + 150, files[0].data.begin()));
  EXPECT_TRUE(std::all_of(files[0].data.begin() + 150, files[0].data.end(),
                          [](uint8_t byte) { return byte == 0; }));
}

TEST(Maple, PassesOverEverythingButProgramHeaders) {
  const Program program = MakeProgram(0x0801, 20, Program::MakeName("PROGRAM"));
  const Program other = MakeProgram(0x1000, 20, Program::MakeName("OTHER"));
  const CopyPlan full;
  PulseTrain tape;
  // A data file: its header, then a 192-byte data-file block whose second and third
  // bytes would make fine addresses.
  standard::Leader(tape, 2000);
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

TEST(Maple, ReadsNoPulseOnceTheHostSaysStop) {
  PluginHarness harness(
      PluginPath("tl_maple"),
      encode::EncodeTapeAsHostUnits(
          "standard", std::vector<Program>{MakeProgram(0x0801, 10, Program::MakeName("X"))}));
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header;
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
                                       ByteAt(layout.header_first, 10),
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
    const uint64_t limit = std::min<uint64_t>(stop, pulses.size()) + k_pulses_per_stop_question;
    EXPECT_LE(harness.session().pulses_served(), limit);
    // A file is reported once its header's addresses and name were read, and it is ok
    // only when a whole data copy was read before the stop.
    const std::size_t header_fields_end = ByteAt(layout.header_first, 21);
    const std::size_t data_first_end = layout.data_repeat - standard::k_repeat_leader;
    ASSERT_EQ(files.size(), stop > header_fields_end ? 1u : 0u);
    if (!files.empty()) {
      EXPECT_EQ(StatusOf(files[0]) == FileStatus::Ok, stop > data_first_end);
    }
  }
}

}  // namespace
}  // namespace nastro::test
