// tl_cedar, the "I Magnifici Sette" format, through its real ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;
using encode::PulseTrain;

constexpr const encode::BitCoding& k_bits = KnownFormat("magnifici").bits;
// The same pulse lengths, sent the other way round.
constexpr encode::BitCoding k_msb_bits{k_bits.zero_cycles, k_bits.one_cycles,
                                       encode::BitOrder::MostSignificantFirst};
constexpr std::string_view k_spaces = "                ";  // 16

Program MakeProgram(uint16_t load, std::size_t size) {
  Program program{load, {}, Program::MakeName("IGNORED")};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 11 + 1));
  return program;
}

std::vector<DecodedFile> Decode(const std::vector<int32_t>& pulses) {
  return PluginHarness(PluginPath("tl_cedar"), pulses).All();
}

Reports FileReports(uint16_t start, uint16_t end, const char* verdict) {
  return {{"Found", 0}, {"Start address:", start}, {"End address:", end}, {verdict, 0}};
}

// Addresses, bytes, the blank name and tape order are the format suite's; here the exact
// report lines, the one-byte file's checksum being the byte itself.
TEST(Cedar, ReportsEachFileInFourLines) {
  const std::vector<Program> programs = {MakeProgram(0x0801, 1), MakeProgram(0x0801, 300),
                                         MakeProgram(0xFFF0, 32)};  // end 0x0010
  const auto files = Decode(encode::EncodeTapeAsHostUnits("magnifici", programs));
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(files[i].data, programs[i].data) << i;
    EXPECT_EQ(files[i].reports,
              FileReports(programs[i].load_address, programs[i].end_address(), "Successful"))
        << i;
  }
}

// A hand-built tape, for the cases the encoder never writes.
class RawTape {
 public:
  RawTape& Bits(std::string_view bits) {
    for (char bit : bits) m_tape.Bit(k_bits, bit == '1');
    return *this;
  }
  RawTape& Bytes(const std::vector<uint8_t>& bytes, const encode::BitCoding& coding = k_bits) {
    m_tape.Bytes(coding, bytes);
    return *this;
  }
  RawTape& Pilot() { return Bytes(std::vector<uint8_t>(20, 0x02)); }
  // Addresses, data and checksum of a block whose marker has already been written.
  RawTape& Body(uint16_t start, const std::vector<uint8_t>& data, int checksum_delta = 0,
                const encode::BitCoding& data_coding = k_bits) {
    m_tape.WordLowFirst(k_bits, start);
    m_tape.WordLowFirst(k_bits, static_cast<uint16_t>(start + data.size()));
    m_tape.Bytes(data_coding, data);
    m_tape.Byte(data_coding, static_cast<uint8_t>(encode::XorChecksum(data) + checksum_delta));
    m_tape.ZeroBits(k_bits, 64);
    return *this;
  }
  [[nodiscard]] std::vector<int32_t> Pulses() const {
    return encode::CyclesToHostUnits(m_tape.cycles());
  }

 private:
  PulseTrain m_tape;
};

TEST(Cedar, AFailedMarkerSendsTheHuntBackWithoutClearingTheRegister) {
  struct Case {
    const char* what;
    RawTape tape;
  };
  const std::vector<uint8_t> data = {1, 2, 3};
  const std::vector<Case> cases = {
      {"a later block is found", RawTape()
                                     .Pilot()
                                     .Bytes({0x52, 0x41})
                                     .Body(0x1111, {9, 9})
                                     .Pilot()
                                     .Bytes({0x52, 0x42})
                                     .Body(0x2222, data)},
      // 0x52 shifted right by five 0-bits is 0x02: a pilot byte off the byte grid, made of
      // the failed block's marker, that opens the next block.
      {"five 0-bits after the failed marker are a pilot",
       RawTape().Pilot().Bytes({0x52, 0x41}).Bits("00000").Bytes({0x52, 0x42}).Body(0x2222, data)},
      // The same holds for a byte other than 0x52 after the pilot: 0x08 and two 0-bits.
      {"a wrong first marker byte stays in the register",
       RawTape().Pilot().Bytes({0x08}).Bits("00").Bytes({0x52, 0x42}).Body(0x2222, data)},
  };
  for (const Case& c : cases) {
    const auto files = Decode(c.tape.Pulses());
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].header.StartAddress, 0x2222) << c.what;
    EXPECT_EQ(files[0].data, data) << c.what;
    EXPECT_EQ(files[0].reports, FileReports(0x2222, 0x2225, "Successful")) << c.what;
  }
}

TEST(Cedar, FindsAPilotThatStartsOffTheByteGrid) {
  const auto files =
      Decode(RawTape().Bits("1101011").Pilot().Bytes({0x52, 0x42}).Body(0xC000, {7, 8}).Pulses());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, (std::vector<uint8_t>{7, 8}));
}

TEST(Cedar, ReadsBytesSentMostSignificantFirstBitReversed) {
  // Reversing the bits of every byte commutes with XOR, so the reversed checksum still
  // matches the reversed bytes.
  const auto files = Decode(RawTape()
                                .Pilot()
                                .Bytes({0x52, 0x42})
                                .Body(0x0801, {0x01, 0x80, 0xC4, 0x5A}, 0, k_msb_bits)
                                .Pulses());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].data, (std::vector<uint8_t>{0x80, 0x01, 0x23, 0x5A}));
  EXPECT_EQ(files[0].reports.back(), (std::pair<std::string, uint16_t>{"Successful", 0}));
  // A marker sent the other way round is no marker at all.
  EXPECT_TRUE(
      Decode(RawTape().Pilot().Bytes({0x52, 0x42}, k_msb_bits).Body(0x0801, {1}).Pulses()).empty());
}

TEST(Cedar, ReportsAChecksumErrorOnTheLastByteOnlyAndStillDeliversTheBytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int checksum_delta;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"intact", {9, 8, 7, 6}, 0, "Successful"},
      {"checksum off by one", {9, 8, 7, 6}, 1, "Checksum error!"},
      {"one byte, wrong checksum", {0x5A}, 0x10, "Checksum error!"},
  };
  for (const Case& c : cases) {
    PluginHarness harness(
        PluginPath("tl_cedar"),
        RawTape().Pilot().Bytes({0x52, 0x42}).Body(0x0801, c.data, c.checksum_delta).Pulses());
    TapeHeader header{};
    ASSERT_TRUE(harness.session().FindHeader(header)) << c.what;
    harness.session().TakeReports();
    std::vector<uint8_t> data;
    for (std::size_t i = 0; i < c.data.size(); ++i) {
      data.push_back(harness.session().ReadByte());
      const bool last = i + 1 == c.data.size();
      EXPECT_EQ(harness.session().reports().size(), last ? 1u : 0u) << c.what << " byte " << i;
    }
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(Plain(harness.session().reports()), (Reports{{c.verdict, 0}})) << c.what;
  }
}

TEST(Cedar, UnderAPermanentStopReadsTheMarkerStepsAndTheAddresses) {
  // One hunt bit (read before the first stop answer), the byte after the pilot, the
  // second marker byte, then the four address bytes: 1 + 2 * 8 + 4 * 8 pulses, 48 of
  // them after the stop began.
  auto pulses = Concat<int32_t>(
      {BitPulses("0", 10, 24), BytePulses({0x00, 0x00, 0x34, 0x12, 0x78, 0x56}, 10, 24, false)});
  pulses.insert(pulses.end(), 800, 10);
  PluginHarness harness(PluginPath("tl_cedar"), pulses);
  harness.session().set_stop_rule(ScriptedStops({true}));
  TapeHeader header;
  std::memset(&header, 0xAA, sizeof header);
  EXPECT_FALSE(harness.session().FindHeader(header));
  EXPECT_EQ(harness.session().pulses_served(), 1u + 2 * 8 + 4 * 8);
  EXPECT_TRUE(harness.session().reports().empty());
  EXPECT_EQ(header.StartAddress, 0x1234);
  EXPECT_EQ(header.EndAddress, 0x5678);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.FileName), 16), k_spaces);
  // Asked in the hunt, at the failed first marker byte, at the failed second one, and
  // before reporting.
  EXPECT_EQ(harness.session().stop_questions(), 4u);
}

TEST(Cedar, AStopThatIsTakenBackLetsTheSearchFindTheFile) {
  const Program program = MakeProgram(0x0801, 16);
  PluginHarness harness(PluginPath("tl_cedar"),
                        encode::EncodeTapeAsHostUnits("magnifici", std::span(&program, 1)));
  harness.session().set_stop_rule(ScriptedStops({true, true, false}));
  const auto file = harness.Next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->data, program.data);
  EXPECT_EQ(file->reports, FileReports(0x0801, program.end_address(), "Successful"));
}

}  // namespace
}  // namespace nastro::test
