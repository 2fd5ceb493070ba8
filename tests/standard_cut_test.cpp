// A standard tape that ends inside a file, through the built command: TAP and audio cut
// at points in the data block's copies give the bytes on the tape and say whether they
// are all there.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "nastro_command_test_support.h"
#include "standard_encoder.h"

namespace nastro::test {
namespace {

namespace standard = encode::standard;

constexpr std::size_t k_tap_header = 20;
constexpr double k_pal_clock = 985248.0;
constexpr uint16_t k_load = 0x0801;
constexpr std::size_t k_size = 400;

// Pulses of one copy of a block of `payload` bytes: countdown, bytes, checksum, end marker.
std::size_t CopyPulses(std::size_t payload) {
  return (standard::k_full_countdown + payload + 1) * standard::k_pulses_per_byte + 2;
}
const std::size_t k_data_first =
    standard::k_header_leader + 2 * CopyPulses(standard::k_header_length) +
    standard::k_repeat_leader + standard::k_after_header_repeat + 1 + standard::k_data_leader;
const std::size_t k_data_repeat = k_data_first + CopyPulses(k_size) + standard::k_repeat_leader;

// Seven pulses into payload byte `index` of the copy at `copy`: inside its bits.
std::size_t InsideByte(std::size_t copy, std::size_t index) {
  return copy + (standard::k_full_countdown + index) * standard::k_pulses_per_byte + 7;
}

struct TapPulse {
  std::size_t offset;  // of its value in the file
  uint32_t cycles;
};

std::vector<TapPulse> TapPulses(const std::vector<uint8_t>& tap) {
  std::vector<TapPulse> pulses;
  for (std::size_t at = k_tap_header; at < tap.size();) {
    if (tap[at] != 0) {
      pulses.push_back({at, tap[at] * 8U});
      ++at;
    } else {
      pulses.push_back({at, uint32_t{tap[at + 1]} | (uint32_t{tap[at + 2]} << 8U) |
                                (uint32_t{tap[at + 3]} << 16U)});
      at += 4;
    }
  }
  return pulses;
}

class StandardCut : public NastroCommandTest {
 protected:
  void SetUp() override {
    NastroCommandTest::SetUp();
    m_data = PatternBytes(k_size, 7);
    WriteFile("cut.prg", PrgBytes(k_load, m_data));
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"whole.tap"}, {"whole.wav", "--wave", "rounded"}}) {
      std::vector<std::string> words{"make", "cut.prg", "--format", "standard", "-o"};
      words.insert(words.end(), output.begin(), output.end());
      const CommandResult made = Nastro(words);
      ASSERT_EQ(made.code, 0) << made.err;
    }
    m_pulses = TapPulses(ReadFileBytes(Path("whole.tap")));
  }

  // The TAP's first `pulses` pulses, its header left claiming them all, as a file cut off.
  void CutTap(const std::string& name, std::size_t pulses) const {
    std::vector<uint8_t> tap = ReadFileBytes(Path("whole.tap"));
    tap.resize(m_pulses[pulses].offset);
    WriteFile(name, tap);
  }

  // The recording up to the middle of pulse `pulse`: the sound stops dead there.
  void CutWav(const std::string& name, std::size_t pulse) const {
    uint64_t cycles = 0;
    for (std::size_t i = 0; i < pulse; ++i) cycles += m_pulses[i].cycles;
    cycles += m_pulses[pulse].cycles / 2;
    SF_INFO info{};
    SNDFILE* in = sf_open(Path("whole.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    const double seconds = 0.01 + static_cast<double>(cycles) / k_pal_clock;  // 10 ms lead-in
    std::vector<short> samples(static_cast<std::size_t>(seconds * info.samplerate));
    sf_readf_short(in, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(in);
    SNDFILE* out = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    sf_writef_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
  }

  std::vector<uint8_t> m_data;
  std::vector<TapPulse> m_pulses;
};

TEST_F(StandardCut, TheFileHoldsTheBytesOnTheTapeAndIsTruncatedWhereTheyEndEarly) {
  struct Case {
    const char* where;
    std::size_t pulse;
    const char* status;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"in the data block's leader", k_data_first - 500, "no data", 0},
      {"in the first copy's second byte", InsideByte(k_data_first, 1), "truncated", 1},
      {"mid-block", InsideByte(k_data_first, 200), "truncated", 200},
      {"in the last byte", InsideByte(k_data_first, k_size - 1), "truncated", k_size - 1},
      {"in the checksum", InsideByte(k_data_first, k_size), "truncated", k_size},
      {"between the copies", k_data_repeat - 30, "ok", k_size},
      {"in the repeat", InsideByte(k_data_repeat, 100), "ok", k_size},
  };
  for (const char* medium : {"tap", "wav"}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& test = cases[i];
      SCOPED_TRACE(std::string(medium) + ", cut " + test.where);
      const std::string tape = "cut" + std::to_string(i) + "." + medium;
      if (std::string(medium) == "tap") {
        CutTap(tape, test.pulse);
      } else {
        CutWav(tape, test.pulse);
      }
      const std::string out = "out-" + tape;
      const CommandResult result = Nastro({"extract", tape, "--json", "-o", out});
      EXPECT_EQ(result.code, std::string(test.status) == "ok" ? 0 : 1) << result.err;
      std::vector<nlohmann::json> files;
      std::istringstream lines(result.out);
      for (std::string line; std::getline(lines, line);) {
        nlohmann::json record = nlohmann::json::parse(line);
        if (record["type"] == "file") files.push_back(std::move(record));
      }
      ASSERT_EQ(files.size(), 1u) << result.out;
      EXPECT_EQ(files[0]["status"], test.status);
      EXPECT_EQ(files[0]["size"], test.bytes);
      if (test.bytes > 0) {
        const std::vector<uint8_t> expected(
            m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(test.bytes));
        EXPECT_EQ(ReadFileBytes(dir() / files[0]["output"].get<std::string>()),
                  PrgBytes(k_load, expected));
      }
    }
  }
}

}  // namespace
}  // namespace nastro::test
