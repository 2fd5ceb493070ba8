// Each built plug-in against its row in the format registry: the plug-ins read their facts
// from the row at compile time, and these tests catch a plug-in that stopped doing so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// The formats whose tapes hold two pulse classes, split at the row's threshold alone (the
// standard format's third class, and a chiocciola tape's standard loader, are the pulse
// classifier's business, tested with tl_maple; a threshold learned from the tape is its
// plug-in's own test's).
std::vector<FormatInfo> TwoPulseClassFormats() {
  std::vector<FormatInfo> formats;
  for (const FormatInfo& format : k_formats) {
    if (format.long_cycles == 0 && format.loader_format.empty() && !format.learns_threshold) {
      formats.push_back(format);
    }
  }
  return formats;
}

class TwoPulseClassRow : public ::testing::TestWithParam<FormatInfo> {};

// Every pulse of a clean tape moved onto the threshold's edge: a short one to the threshold
// itself, a long one to a unit above it. The file still decodes only if the plug-in splits
// pulses exactly where its row says.
TEST_P(TwoPulseClassRow, PluginSplitsPulsesAtTheRowsThreshold) {
  const FormatInfo& format = GetParam();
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
  const encode::Program loaded = AsLoaded(format, program);
  EXPECT_EQ(files[0].header.StartAddress, loaded.load_address);
  EXPECT_EQ(files[0].data, loaded.data);
}

// Once the host keeps answering stop, a search reads no more than the row's stop bound,
// counted from the first question answered so, wherever on the tape the stop comes.
TEST_P(RegistryRow, SearchEndsWithinTheRowsStopBound) {
  const FormatInfo& format = GetParam();
  encode::Program program;
  program.load_address = 0x0801;
  program.data.assign(300, 0x5A);
  program.name = encode::Program::MakeName("STOP");
  const std::vector<encode::Program> programs(2, program);
  const std::vector<int32_t> pulses = encode::EncodeTapeAsHostUnits(format.name, programs);
  for (const std::size_t stop : {std::size_t{0}, pulses.size() / 10, pulses.size() / 3,
                                 pulses.size() / 2, pulses.size() * 9 / 10}) {
    SCOPED_TRACE(stop);
    PluginHarness harness(PluginPath(format.plugin), pulses);
    std::optional<uint64_t> first_stop;
    harness.session().set_stop_rule([&](uint64_t served) {
      if (served < stop) return false;
      if (!first_stop) first_stop = served;
      return true;
    });
    // Files before the stop are read whole; a stop that comes while bytes are read counts
    // from there into the next search.
    TapeHeader header{};
    while (!first_stop && harness.session().FindHeader(header) && !first_stop) {
      const auto size = static_cast<uint16_t>(header.EndAddress - header.StartAddress);
      for (uint16_t i = 0; i < size && !first_stop; ++i) harness.session().ReadByte();
      if (first_stop) harness.session().FindHeader(header);
    }
    ASSERT_TRUE(first_stop);
    EXPECT_LE(harness.session().pulses_served() - *first_stop, format.stop_bound);
  }
}

std::string RowName(const ::testing::TestParamInfo<FormatInfo>& row) {
  return std::string(row.param.name);
}
INSTANTIATE_TEST_SUITE_P(EveryFormat, RegistryRow, ::testing::ValuesIn(k_formats), RowName);
INSTANTIATE_TEST_SUITE_P(EveryFormat, TwoPulseClassRow, ::testing::ValuesIn(TwoPulseClassFormats()),
                         RowName);

}  // namespace
}  // namespace nastro::test
