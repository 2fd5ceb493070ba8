// The scanner: one plug-in over one tape, through the real ABI, pulses from memory.
#include "scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "scaled_pulse_source.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_test_support.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

using encode::Program;

Program MakeProgram(uint16_t load, std::size_t size, std::string_view name) {
  Program program{load, {}, Program::MakeName(name)};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 13 + 5));
  return program;
}

const std::vector<Program>& ThreePrograms() {
  static const std::vector<Program> programs = {MakeProgram(0x0801, 200, "ONE"),
                                                MakeProgram(0xC000, 50, "TWO"),
                                                MakeProgram(0x1000, 120, "THREE")};
  return programs;
}

std::vector<uint32_t> Com64Cycles(const std::vector<Program>& programs) {
  return encode::EncodeTape("com64", programs);
}

ScanResult Scan(const std::vector<int32_t>& pulses, const ScanOptions& options = {}) {
  const PluginLibrary plugin(PluginPath("tl_birch"));
  MemoryPulseSource source(pulses);
  return ScanTape(plugin, "com64", source, options);
}

TEST(Scanner, FindsEveryFileWithStatusAndPosition) {
  const ScanResult result = Scan(encode::CyclesToHostUnits(Com64Cycles(ThreePrograms())));
  ASSERT_EQ(result.files.size(), 3u);
  double previous = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const FoundFile& file = result.files[i];
    EXPECT_EQ(file.format, "com64");
    EXPECT_EQ(file.plugin_file, "tl_birch.so");
    EXPECT_EQ(file.start, ThreePrograms()[i].load_address);
    EXPECT_EQ(file.end, ThreePrograms()[i].end_address());
    EXPECT_EQ(file.data, ThreePrograms()[i].data);
    EXPECT_EQ(file.status, FileStatus::Ok);
    EXPECT_GT(file.position_seconds, previous);
    previous = file.position_seconds;
    ASSERT_FALSE(file.reports.empty());
    EXPECT_EQ(file.reports.back().text, "Successful");
  }
  EXPECT_FALSE(result.stalled);
  EXPECT_FALSE(result.hit_file_limit);
}

// A file's position is the tape's own time where its data begins. Pulses are rounded to
// whole host units (a 392-cycle pulse is 17.54 units, served as 18), so a position summed
// from them drifts; readers that know the exact time keep it right on long tapes, played
// at any speed.
using ScannerOnFiles = ScratchDir;

TEST_F(ScannerOnFiles, PositionIsTheTapesOwnTimeEvenAfterAMinuteOfRoundedPulses) {
  const Program program = MakeProgram(0x0801, 100, "LATE");
  encode::PulseTrain lead_in;
  lead_in.RepeatByte(KnownFormat("com64").bits, encode::k_pilot_byte, 20000);  // about 64 s
  std::vector<uint32_t> cycles = lead_in.Take();
  const std::vector<uint32_t> file = Com64Cycles({program});
  // FindHeader returns before the data bytes, the checksum byte and the 256-bit trailer.
  const std::size_t after_header = file.size() - (program.data.size() * 8 + 8 + 256);
  uint64_t cycles_to_data = 0;
  for (uint32_t length : cycles) cycles_to_data += length;
  for (std::size_t i = 0; i < after_header; ++i) cycles_to_data += file[i];
  cycles.insert(cycles.end(), file.begin(), file.end());
  const double exact = static_cast<double>(cycles_to_data) / k_clock_pal;

  encode::WriteTap(Path("late.tap"), cycles);
  encode::WriteAudio(Path("late.wav"), cycles);
  const PluginLibrary plugin(PluginPath("tl_birch"));
  for (const char* name : {"late.tap", "late.wav"}) {
    const TapeFile tape = TapeFile::Open(Path(name));
    for (const double speed : {1.0, 1.1}) {
      const std::unique_ptr<PulseSource> source = tape.OpenPulses();
      ScanOptions options;
      options.speed = speed;
      const ScanResult result = ScanTape(plugin, "com64", *source, options);
      ASSERT_EQ(result.files.size(), 1u) << name << " at " << speed;
      // The audio writer leads in with 10 ms before the first edge.
      EXPECT_NEAR(result.files[0].position_seconds, exact, 0.02) << name << " at " << speed;
    }
  }
}

TEST(Scanner, ChecksumErrorKeepsEveryByte) {
  const Program program = MakeProgram(0x0801, 64, "BAD");
  std::vector<uint32_t> cycles = Com64Cycles({program});
  // The tape ends: data bytes, checksum byte, 256 trailer bits. Flip the last data bit.
  uint32_t& bit = cycles[cycles.size() - 256 - 8 - 1];
  bit = bit == KnownFormat("com64").bits.zero_cycles ? KnownFormat("com64").bits.one_cycles
                                                     : KnownFormat("com64").bits.zero_cycles;
  const ScanResult result = Scan(encode::CyclesToHostUnits(cycles));
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].status, FileStatus::ChecksumError);
  ASSERT_EQ(result.files[0].data.size(), program.data.size());
  EXPECT_EQ(result.files[0].data.back(), program.data.back() ^ 1);
}

TEST(Scanner, TapeEndingMidFileKeepsOnlyCompleteBytes) {
  const Program program = MakeProgram(0x0801, 100, "CUT");
  std::vector<uint32_t> cycles = Com64Cycles({program});
  // Keep the 40 first data bytes and 3 bits of the 41st.
  const std::size_t data_start = cycles.size() - 256 - 8 - 8 * program.data.size();
  cycles.resize(data_start + 8 * 40 + 3);
  const ScanResult result = Scan(encode::CyclesToHostUnits(cycles));
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].status, FileStatus::Truncated);
  EXPECT_EQ(result.files[0].data,
            std::vector<uint8_t>(program.data.begin(), program.data.begin() + 40));
  EXPECT_EQ(result.files[0].announced_size(), 100);
}

TEST(Scanner, LastByteWithoutItsChecksumIsTruncatedNotOk) {
  const Program program = MakeProgram(0x0801, 10, "NOSUM");
  std::vector<uint32_t> cycles = Com64Cycles({program});
  cycles.resize(cycles.size() - 256 - 8);  // the data is whole, the checksum byte is gone
  const ScanResult result = Scan(encode::CyclesToHostUnits(cycles));
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_EQ(result.files[0].status, FileStatus::Truncated);
  EXPECT_LE(result.files[0].data.size(), program.data.size());
}

TEST(Scanner, SpeedFactorRestoresATapeRecordedOffSpeed) {
  std::vector<uint32_t> fast = Com64Cycles(ThreePrograms());
  for (uint32_t& length : fast) length = static_cast<uint32_t>(length * 0.6);
  const std::vector<int32_t> pulses = encode::CyclesToHostUnits(fast);

  EXPECT_TRUE(Scan(pulses).files.empty());
  ScanOptions options;
  options.speed = 1 / 0.6;
  const ScanResult result = Scan(pulses, options);
  ASSERT_EQ(result.files.size(), 3u);
  EXPECT_EQ(result.files[2].data, ThreePrograms()[2].data);
  EXPECT_EQ(result.files[2].speed, options.speed);
  // Positions are in the recording's own time, not in the stretched one.
  const ScanResult nominal = Scan(encode::CyclesToHostUnits(Com64Cycles(ThreePrograms())));
  EXPECT_NEAR(result.files[2].position_seconds, nominal.files[2].position_seconds * 0.6,
              nominal.files[2].position_seconds * 0.02);
}

TEST(Scanner, FileLimitEndsARunawayScan) {
  ScanOptions options;
  options.max_files = 2;
  const ScanResult result = Scan(encode::CyclesToHostUnits(Com64Cycles(ThreePrograms())), options);
  EXPECT_EQ(result.files.size(), 2u);
  EXPECT_TRUE(result.hit_file_limit);
}

// Raises the flag once `after` pulses have been read, as Ctrl-C would.
class InterruptingSource final : public PulseSource {
 public:
  InterruptingSource(std::vector<int32_t> pulses, std::size_t after, std::atomic<bool>& flag)
      : m_inner(std::move(pulses)), m_after(after), m_flag(flag) {}
  std::size_t Read(std::span<int32_t> out) override {
    const std::size_t count = m_inner.Read(out.subspan(0, std::min<std::size_t>(out.size(), 64)));
    m_read += count;
    if (m_read >= m_after) m_flag = true;
    return count;
  }

 private:
  MemoryPulseSource m_inner;
  std::size_t m_after;
  std::size_t m_read = 0;
  std::atomic<bool>& m_flag;
};

TEST(Scanner, InterruptFinishesTheFileInHandAndSearchesNoMore) {
  const std::vector<Program>& programs = ThreePrograms();
  const std::vector<int32_t> pulses = encode::CyclesToHostUnits(Com64Cycles(programs));
  // Ctrl-C half way through the second file's data: first file, the gap pulse, then the
  // second file up to 25 of its 50 bytes.
  const std::size_t first = Com64Cycles({programs[0]}).size();
  const std::size_t second = Com64Cycles({programs[1]}).size();
  const std::size_t at = first + 1 + second - 256 - 8 - 8 * 25;

  std::atomic<bool> flag{false};
  const PluginLibrary plugin(PluginPath("tl_birch"));
  InterruptingSource source(pulses, at, flag);
  ScanOptions options;
  options.interrupt = &flag;
  const ScanResult result = ScanTape(plugin, "com64", source, options);
  EXPECT_TRUE(result.interrupted);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[1].status, FileStatus::Ok);
  EXPECT_EQ(result.files[1].data, programs[1].data);
}

TEST(Scanner, PluginThatReadsNothingIsNotAskedForever) {
  // The probe plug-in's FindHeader returns at once for a zeroed header.
  const PluginLibrary plugin(ProbePath("probe_msb22"));
  MemoryPulseSource source(std::vector<int32_t>(1000, 18));
  const ScanResult result = ScanTape(plugin, "probe", source, {});
  EXPECT_TRUE(result.stalled);
  EXPECT_TRUE(result.files.empty());
}

TEST(ScaledPulseSource, RoundsAndSaturates) {
  MemoryPulseSource inner({10, 15, 2'000'000'000, 1});
  ScaledPulseSource scaled(inner, 1.5);
  std::vector<int32_t> out(8);
  ASSERT_EQ(scaled.Read(out), 4u);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[1], 23);  // 22.5 rounds away from zero
  EXPECT_EQ(out[2], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(out[3], 2);
  EXPECT_EQ(scaled.Read(out), 0u);
}

// Each pulse takes the factor of its own stretch, however the reads fall across the
// changes of speed.
TEST(ScaledPulseSource, AMapChangesSpeedAtItsPulses) {
  const std::vector<int32_t> expected = {10, 10, 10, 20, 20, 5, 5, 5};
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
    MemoryPulseSource inner(std::vector<int32_t>(8, 10));
    ScaledPulseSource scaled(inner, SpeedMap{{0, 1.0}, {3, 2.0}, {5, 0.5}});
    std::vector<int32_t> heard;
    std::vector<int32_t> out(chunk);
    while (const std::size_t count = scaled.Read(out))
      heard.insert(heard.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(heard, expected) << "reading " << chunk << " at a time";
  }
}

}  // namespace
}  // namespace nastro::test
