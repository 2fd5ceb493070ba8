// TAP files: detection, header checks, every version's pulse forms, and the TAP writer.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "program.h"
#include "pulse_units.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_test_support.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

// Twenty bytes: the 12-byte magic, then version, platform, video standard and a zero, then the
// data length as four little-endian bytes.
std::vector<uint8_t> TapHeader(int version, int video, uint32_t length, int platform = 0) {
  const std::string magic = "C64-TAPE-RAW";
  std::vector<uint8_t> bytes(magic.begin(), magic.end());
  bytes.insert(bytes.end(), {static_cast<uint8_t>(version), static_cast<uint8_t>(platform),
                             static_cast<uint8_t>(video), 0});
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<uint8_t>(length >> shift));
  return bytes;
}

std::vector<uint8_t> Tap(int version, int video, const std::vector<uint8_t>& data) {
  auto bytes = TapHeader(version, video, static_cast<uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// The host units the reader is expected to return for these cycles at the given clock; one second
// of cycles maps to 44100 units.
std::vector<int32_t> Units(const std::vector<uint64_t>& cycles, uint32_t clock) {
  std::vector<int32_t> units;
  units.reserve(cycles.size());
  for (uint64_t pulse : cycles) units.push_back(CyclesToHostUnits(pulse, clock));
  return units;
}

using TapReader = ScratchDir;

TEST_F(TapReader, RejectsUnreadableInputsNamingFileAndProblem) {
  std::filesystem::create_directory(Path("folder.tap"));
  const std::vector<uint8_t> full_header = TapHeader(1, 0, 0);
  const std::vector<uint8_t> header_only_magic(full_header.begin(), full_header.begin() + 12);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;  // not written when the case is a missing file or a folder
    bool write;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"missing.tap", {}, false, "no such file"},
      {"folder.tap", {}, false, "is a directory"},
      {"empty.tap", {}, true, "empty file"},
      {"text.tap",
       {'h', 'e', 'l', 'l', 'o', ' ', 't', 'a', 'p', 'e', '!', '\n'},
       true,
       "not a TAP file or audio that libsndfile can read"},
      {"short.tap", {'C', '6', '4', '-'}, true, "truncated TAP header (4 of 20 bytes)"},
      {"magic_only.tap", header_only_magic, true, "truncated TAP header (12 of 20 bytes)"},
      {"v3.tap", Tap(3, 0, {0x30}), true, "unknown TAP version 3"},
      {"c16.tap",
       [] {
         // Overwriting bytes 1 and 2 turns the magic into C16-TAPE-RAW on an otherwise valid
         // version 2 header, which is to be refused as a C16/Plus/4 tape.
         auto bytes = Tap(2, 0, {0x30});
         bytes[1] = '1';
         bytes[2] = '6';
         return bytes;
       }(),
       true, "C16/Plus/4"},
  };
  for (const Case& c : cases) {
    const auto path = Path(c.name);
    if (c.write) WriteBytes(c.name, c.bytes);
    // Open has to throw TapeError, and a return counts as a failure. The message has to hold the
    // path followed by a colon, and the expected problem.
    try {
      (void)TapeFile::Open(path);
      ADD_FAILURE() << c.name << " opened";
    } catch (const TapeError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path.string() + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
  }
}

TEST_F(TapReader, ReadsEveryVersionAndClock) {
  struct Case {
    int version;
    int video;
    std::vector<uint8_t> data;
    std::vector<uint64_t> cycles;
    uint32_t clock;
  };
  // A byte is eight cycles a step: 0x30 is 384, 0x42 is 528 and 0xFF is 2040, and in version 0 a 0
  // byte counts 2048. In version 2 each byte or long form is one half-wave and two make a pulse,
  // so 0x18 twice gives 2 x 192 = 384. A long half-wave of 0x002710 paired with a byte of 5 (40
  // cycles) gives 10040.
  const std::vector<Case> cases = {
      // Version 0: a 0 byte is the counter's overflow.
      {0, 0, {0x30, 0x00, 0x42, 0xFF}, {384, 2048, 528, 2040}, k_clock_pal},
      // Version 1: a 0 byte leads 24 exact cycles, little-endian, up to the longest.
      {1,
       0,
       {0x30, 0x00, 0x56, 0x34, 0x12, 0x01, 0x00, 0xFF, 0xFF, 0xFF},
       {384, 0x123456, 8, 0xFFFFFF},
       k_clock_pal},
      {1, 1, {0x30, 0x56}, {384, 688}, k_clock_ntsc},
      {1, 2, {0x30, 0x56}, {384, 688}, k_clock_ntsc},
      {1, 3, {0x30, 0x56}, {384, 688}, k_clock_pal_n},
      // Version 2: half-waves, in either form, paired.
      {2,
       0,
       {0x18, 0x18, 0x2B, 0x2B, 0x00, 0x10, 0x27, 0x00, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF,
        0xFF, 0xFF},
       {384, 688, 10000 + 40, 2 * 0xFFFFFFull},
       k_clock_pal},
      {2, 3, {0x18, 0x18}, {384}, k_clock_pal_n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " video " + std::to_string(c.video));
    const auto tape = TapeFile::Open(WriteBytes("tape.tap", Tap(c.version, c.video, c.data)));
    const TapeInfo& info = tape.info();
    EXPECT_EQ(info.kind, TapeKind::Tap);
    EXPECT_EQ(info.container, "TAP");
    EXPECT_EQ(info.tap_version, c.version);
    EXPECT_EQ(info.video_standard, c.video);
    EXPECT_EQ(info.clock_hz, c.clock);
    EXPECT_EQ(info.data_length, c.data.size());
    EXPECT_TRUE(info.warnings.empty());
    uint64_t total = 0;
    for (uint64_t pulse : c.cycles) total += pulse;
    EXPECT_EQ(ReadAllPulses(tape, 3), Units(c.cycles, c.clock));
    // The exact length is known once the pulses have been read: the tape is read once.
    const auto pulses = tape.OpenPulses();
    // A second reader is drained in blocks of 64 until Read returns 0; only then is SecondsRead
    // compared with the total cycles over the clock.
    std::vector<int32_t> sink(64);
    while (pulses->Read(sink) != 0) {
    }
    EXPECT_DOUBLE_EQ(pulses->SecondsRead().value(), static_cast<double>(total) / c.clock);
  }
}

TEST_F(TapReader, TakesTheDataPresentWhenTheLengthFieldDisagrees) {
  for (uint32_t declared : {1u, 100u}) {
    // The length field is smaller (1) and then larger (100) than the three data bytes. Either way
    // the data present is read, with one warning giving its real size.
    auto bytes = TapHeader(1, 0, declared);
    bytes.insert(bytes.end(), {0x30, 0x42, 0x56});
    const auto tape = TapeFile::Open(WriteBytes("tape.tap", bytes));
    EXPECT_EQ(tape.info().data_length, 3u);
    ASSERT_EQ(tape.info().warnings.size(), 1u);
    EXPECT_NE(tape.info().warnings[0].find("holds 3"), std::string::npos)
        << tape.info().warnings[0];
    EXPECT_EQ(ReadAllPulses(tape), Units({384, 528, 688}, k_clock_pal));
  }
}

TEST_F(TapReader, DropsAPulseCutOffByTheEndOfTheFile) {
  const std::vector<std::pair<int, std::vector<uint8_t>>> cases = {
      {1, {0x30, 0x00, 0x10}},  // long form missing a byte
      {2, {0x18, 0x18, 0x30}},  // a lone half-wave
  };
  // Both tapes end mid-pulse, one in a long form missing some of its bytes and one in a version 2
  // half-wave with no partner. Only the whole 384-cycle pulse before that is returned.
  for (const auto& [version, data] : cases) {
    const auto tape = TapeFile::Open(WriteBytes("tape.tap", Tap(version, 0, data)));
    EXPECT_EQ(ReadAllPulses(tape), Units({384}, k_clock_pal)) << version;
    // The end problem is checked only after this reader has been drained, when the cut pulse has
    // been reached.
    const auto pulses = tape.OpenPulses();
    std::vector<int32_t> sink(64);
    while (pulses->Read(sink) != 0) {
    }
    ASSERT_TRUE(pulses->EndProblem()) << version;
    EXPECT_NE(pulses->EndProblem()->find("ends inside a pulse"), std::string::npos);
  }
}

TEST_F(TapReader, WarnsOfAnUnknownVideoStandardAndTimesItAsPal) {
  // Video standard 7 is not one the reader knows, so it times the tape with the PAL clock and
  // gives one warning naming the value.
  const auto tape = TapeFile::Open(WriteBytes("tape.tap", Tap(1, 7, {0x30})));
  EXPECT_EQ(tape.info().clock_hz, k_clock_pal);
  ASSERT_EQ(tape.info().warnings.size(), 1u);
  EXPECT_NE(tape.info().warnings[0].find("video standard 7"), std::string::npos);
}

TEST_F(TapReader, StreamsLongFormsAcrossBufferBoundaries) {
  // A short value first puts the 4-byte long forms off the buffer's alignment.
  std::vector<uint8_t> data = {0x30};
  std::vector<uint64_t> cycles = {384};
  // Each step adds a long form of 3000 + i cycles and a byte 0x2B of 344 cycles, five bytes in
  // all, so the data is 300001 bytes and every long-form value differs.
  for (uint32_t i = 0; i < 60000; ++i) {
    const uint32_t value = 3000 + i;
    data.insert(data.end(), {0x00, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), 0x2B});
    cycles.insert(cycles.end(), {value, 344});
  }
  const auto tape = TapeFile::Open(WriteBytes("tape.tap", Tap(1, 0, data)));
  EXPECT_EQ(ReadAllPulses(tape, 4093), Units(cycles, k_clock_pal));
}

TEST_F(TapReader, EachOpenStartsFromTheBeginning) {
  const auto tape = TapeFile::Open(WriteBytes("tape.tap", Tap(1, 0, {0x30, 0x42})));
  // The first reader is left one pulse in; ReadAllPulses on a new reader must still see both
  // pulses from the start.
  auto first = tape.OpenPulses();
  std::vector<int32_t> one(1);
  ASSERT_EQ(first->Read(one), 1u);
  EXPECT_EQ(ReadAllPulses(tape), Units({384, 528}, k_clock_pal));
}

TEST(HostUnits, SaturateAtTheInt32Limit) {
  // 2^40 cycles is over a million seconds at the PAL clock, about 4.9e10 units, so it clamps just
  // as the largest uint64 does. 985248 cycles is one second, 44100 units.
  EXPECT_EQ(CyclesToHostUnits(std::numeric_limits<uint64_t>::max(), k_clock_pal),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(CyclesToHostUnits(uint64_t{1} << 40, k_clock_pal), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(CyclesToHostUnits(985248, k_clock_pal), 44100);
}

using TapWriter = ScratchDir;

TEST_F(TapWriter, EncodedTapesReadBackPulseForPulse) {
  const encode::Program program{0x0801, std::vector<uint8_t>(300, 0xA5),
                                encode::Program::MakeName("ROUND")};
  // An encoded tape, and every pulse length the encoders use, with a gap between files.
  const std::vector<std::vector<uint32_t>> tapes = {
      encode::EncodeTape("com64", std::span(&program, 1)),
      {392, 600, 232, 528, 216, 312, 384, 528, 688, 295574, 392},
  };
  // The second tape lists the encoders' pulse lengths, with a gap of 295574 cycles, too long for a
  // byte. Each tape is written as version 1 at the PAL clock and has to read back as the encoder's
  // own host units.
  for (const auto& cycles : tapes) {
    const auto path = Path("tape.tap");
    encode::WriteTap(path, cycles);
    const auto tape = TapeFile::Open(path);
    EXPECT_EQ(tape.info().tap_version, 1);
    EXPECT_EQ(tape.info().clock_hz, k_clock_pal);
    EXPECT_TRUE(tape.info().warnings.empty());
    EXPECT_EQ(ReadAllPulses(tape), encode::CyclesToHostUnits(cycles));
  }
}

TEST_F(TapWriter, UsesTheExactFormWhereAByteCannotHoldThePulse) {
  struct Case {
    uint32_t cycles;
    std::vector<uint64_t> read_back;
  };
  const std::vector<Case> cases = {
      {0, {0}},        // a byte of 0 would be the escape
      {3, {3}},        // rounds to 0
      {4, {8}},        // rounds to 1
      {2043, {2040}},  // the largest byte, 255
      {2044, {2044}},  // would round to 256
      {0xFFFFFF, {0xFFFFFF}},
      {0x1000000 + 700, {0xFFFFFF, 704}},  // split; the rest fits a byte
      {0x2000000, {0xFFFFFF, 0xFFFFFF, 2}},
  };
  // A byte holds the nearest step of 8 cycles: 4 rounds up to 8, and 2043 rounds down to 2040.
  // Where the nearest byte would be 0 or 256, the exact long form is used. Past 0xFFFFFF, the
  // pulse is split into full long forms and a rest that reads back as a pulse of its own. For
  // 0x1000000 + 700 the rest is 701, a byte of 88 steps (704 cycles); for 0x2000000 the rest is 2,
  // which takes the long form.
  for (const Case& c : cases) {
    const auto path = Path("pulse.tap");
    encode::WriteTap(path, std::vector<uint32_t>{c.cycles});
    EXPECT_EQ(ReadAllPulses(TapeFile::Open(path)), Units(c.read_back, k_clock_pal)) << c.cycles;
  }
}

TEST_F(TapWriter, LeavesNoFileBehindWhenItCannotWrite) {
  // The folder does not exist, so WriteTap has to throw WriteError, and afterwards neither the
  // file nor the folder exists.
  const auto path = Path("missing_folder") / "tape.tap";
  EXPECT_THROW(encode::WriteTap(path, std::vector<uint32_t>{384}), encode::WriteError);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

}  // namespace
}  // namespace nastro::test
