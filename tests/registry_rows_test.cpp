// Each built plug-in against its row in the format registry: the plug-ins read their facts
// from the row at compile time, and these tests catch a plug-in that stopped doing so.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"
#include "program.h"
#include "tape_encoder.h"

namespace nastro::test {
namespace {

class RegistryRow : public ::testing::TestWithParam<FormatInfo> {};

TEST_P(RegistryRow, PluginCaptionIsTheRowsCaption) {
  const FormatInfo& format = GetParam();
  PluginLibrary library(PluginPath(format.plugin));
  EXPECT_EQ(library.caption(), format.caption);
}

// Every pulse of a clean tape moved onto the threshold's edge: a short one to the threshold
// itself, a long one to a unit above it. The file still decodes only if the plug-in splits
// pulses exactly where its row says.
TEST_P(RegistryRow, PluginSplitsPulsesAtTheRowsThreshold) {
  const FormatInfo& format = GetParam();
  if (format.long_cycles != 0 || !format.loader_format.empty()) {
    GTEST_SKIP() << format.name << " has more than two pulse classes on its tape";
  }
  encode::Program program;
  program.load_address = 0x1000;
  program.data = {0x00, 0xFF, 0x55, 0xAA, 0x12, 0x80, 0x01};
  program.name = encode::Program::MakeName("EDGE");
  const auto edge = static_cast<int32_t>(std::floor(format.threshold));
  std::vector<int32_t> pulses = encode::EncodeTapeAsHostUnits(format.name, {&program, 1});
  for (int32_t& pulse : pulses)
    pulse = static_cast<double>(pulse) > format.threshold ? edge + 1 : edge;

  PluginHarness harness(PluginPath(format.plugin), pulses);
  const std::vector<DecodedFile> files = harness.All();
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0].header.StartAddress, program.load_address);
  EXPECT_EQ(files[0].data, program.data);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RegistryRow, ::testing::ValuesIn(k_formats),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace nastro::test
