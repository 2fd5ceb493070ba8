// Each format's tape, read with every plug-in running as `nastro extract` does with no
// flags, on a deck a little slow or fast: exactly that format's files come back, clean,
// and no plug-in of another format claims any stretch of it. A format joins the table by
// its registry row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "extractor.h"
#include "format_registry.h"
#include "plugin_choice.h"
#include "plugin_harness.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

std::vector<encode::Program> Programs() {
  std::vector<encode::Program> programs;
  uint32_t noise = 29;
  for (const std::size_t size : {std::size_t{33}, std::size_t{700}, std::size_t{2500}}) {
    encode::Program program{static_cast<uint16_t>(0x0801 + 0x1000 * programs.size()),
                            {},
                            encode::Program::MakeName("CROSS " + std::to_string(size))};
    for (std::size_t i = 0; i < size; ++i) {
      noise = noise * 1103515245 + 12345;
      program.data.push_back(static_cast<uint8_t>(noise >> 16));
    }
    programs.push_back(std::move(program));
  }
  return programs;
}

class EveryPlugin : public ::testing::TestWithParam<std::tuple<FormatInfo, double>> {};

TEST_P(EveryPlugin, GivesExactlyTheTapesOwnFiles) {
  const auto& [format, speed] = GetParam();
  const std::vector<encode::Program> programs = Programs();
  std::vector<uint32_t> cycles = encode::EncodeTape(format.name, programs);
  for (uint32_t& length : cycles) {
    length = static_cast<uint32_t>(std::lround(static_cast<double>(length) / speed));
  }
  const std::filesystem::path root = PluginPath("tl_birch").parent_path().parent_path();
  core::PluginLanes lanes(root, core::ChoosePlugins(root, {}), 1);
  core::ExtractOptions options;
  options.speed.automatic = true;
  core::Extractor extractor(lanes, options);
  const core::TapeResult result = extractor.ExtractOne(
      core::TapeInput::Memory(encode::TapBytes(cycles), "cross.tap"), core::Cancellation{});
  ASSERT_FALSE(result.error) << *result.error;

  std::size_t program = 0;
  for (const FoundFile& file : result.files) {
    SCOPED_TRACE(file.format + " at " + std::to_string(file.start));
    EXPECT_TRUE(file.status == FileStatus::Ok || file.status == FileStatus::Unverified);
    // A format read after a loader (chiocciola) brings the loader's file of its own.
    if (file.format == format.loader_format && file.role == "loader") continue;
    ASSERT_LT(program, programs.size()) << "a file the tape does not hold";
    EXPECT_EQ(file.format, format.name);
    EXPECT_EQ(file.data, AsLoaded(format, programs[program]).data);
    ++program;
  }
  EXPECT_EQ(program, programs.size());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<FormatInfo, double>>& info) {
  return std::string(std::get<0>(info.param).name) + "_at_" +
         std::to_string(std::lround(std::get<1>(info.param) * 100));
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryPlugin,
                         ::testing::Combine(::testing::ValuesIn(k_formats),
                                            ::testing::Values(0.8, 1.0, 1.25)),
                         CaseName);

}  // namespace
}  // namespace nastro::test
