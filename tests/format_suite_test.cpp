// What every format's plug-in does with the tapes its encoder writes, through the real ABI:
// each file comes back as a tape of its format loads it, in tape order, with its addresses
// reported and, where the format carries a checksum, its verdict. What is special about a
// format stays in its plug-in's own test.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "program.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

using encode::Program;

Program MakeProgram(uint16_t load, std::size_t size, std::string_view name) {
  Program program{load, {}, Program::MakeName(name)};
  for (std::size_t i = 0; i < size; ++i) program.data.push_back(static_cast<uint8_t>(i * 7 + 3));
  return program;
}

bool Reported(const Reports& reports, std::string_view text, uint16_t value) {
  return std::ranges::any_of(
      reports, [&](const auto& line) { return line.first == text && line.second == value; });
}

// One decoded file against the program it was made from, as the row says the format
// loads it.
void ExpectLoaded(const FormatInfo& format, const DecodedFile& file, const Program& program) {
  const Program loaded = AsLoaded(format, program);
  EXPECT_EQ(file.header.StartAddress, loaded.load_address);
  EXPECT_EQ(file.header.EndAddress, loaded.end_address());
  EXPECT_EQ(file.data, loaded.data);
  if (format.carries_name) {
    EXPECT_TRUE(std::equal(program.name.begin(), program.name.end(), file.header.FileName));
  } else {
    EXPECT_EQ(file.name(), std::string(16, ' '));
  }
  EXPECT_TRUE(Reported(file.reports, "Start address:", loaded.load_address));
  EXPECT_TRUE(Reported(file.reports, "End address:", loaded.end_address()));
  // "Successful" only for verified bytes: a format without a checksum never says it.
  EXPECT_EQ(Reported(file.reports, "Successful", 0), format.checksummed);
}

class FormatSuite : public ::testing::TestWithParam<FormatInfo> {};

TEST_P(FormatSuite, DecodesEncodedFiles) {
  const FormatInfo& format = GetParam();
  std::vector<Program> cases = {
      MakeProgram(0x0801, 1, "ONE BYTE"),
      MakeProgram(0x0801, 256, "PAGE"),
      MakeProgram(0xC000, 4096, "ABCDEFGHIJKLMNOP"),
      MakeProgram(0x1234, 333, "ODD"),
  };
  // End $0010, below the start.
  if (format.end_may_wrap) cases.push_back(MakeProgram(0xFFF0, 32, "WRAPS"));
  for (const Program& program : cases) {
    SCOPED_TRACE(program.data.size());
    const std::vector<DecodedFile> files =
        PluginHarness(PluginPath(format.plugin),
                      encode::EncodeTapeAsHostUnits(format.name, std::span(&program, 1)))
            .All();
    ASSERT_EQ(files.size(), 1U);
    ExpectLoaded(format, files[0], program);
  }
}

TEST_P(FormatSuite, FindsEveryFileInTapeOrder) {
  const FormatInfo& format = GetParam();
  const std::vector<Program> programs = {MakeProgram(0x0801, 300, "FIRST"),
                                         MakeProgram(0x2000, 5, "SECOND"),
                                         MakeProgram(0x4000, 77, "THIRD")};
  const std::vector<DecodedFile> files =
      PluginHarness(PluginPath(format.plugin), encode::EncodeTapeAsHostUnits(format.name, programs))
          .All();
  ASSERT_EQ(files.size(), programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectLoaded(format, files[i], programs[i]);
  }
}

std::string RowName(const ::testing::TestParamInfo<FormatInfo>& row) {
  return std::string(row.param.name);
}
INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatSuite, ::testing::ValuesIn(k_formats), RowName);

}  // namespace
}  // namespace nastro::test
