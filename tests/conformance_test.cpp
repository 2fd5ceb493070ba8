// What every plug-in owes every host, checked on each built plug-in through dlopen.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_harness.h"

namespace nastro::test {
namespace {

// A plug-in joins the suite by being built and having its row in the format registry.
std::vector<FormatInfo> BuiltPlugins() {
  std::vector<FormatInfo> built;
  std::stringstream list(NASTRO_BUILT_PLUGINS);
  std::string name;
  while (std::getline(list, name, ',')) {
    if (const FormatInfo* format = FindFormatByPlugin(name)) built.push_back(*format);
  }
  return built;
}

class Conformance : public ::testing::TestWithParam<FormatInfo> {
 protected:
  [[nodiscard]] PluginLibrary Load() const {
    return PluginLibrary(PluginPath(std::string(GetParam().plugin)));
  }
};

// Each ctest case is its own process, so the library is freshly mapped here.
TEST_P(Conformance, LoadTimeValuesAreSetAndHostFieldsAreNull) {
  const PluginLibrary plugin = Load();
  const Symbols& record = plugin.symbols();
  EXPECT_EQ(record.GetPulse, nullptr);
  EXPECT_EQ(record.IsStopped, nullptr);
  EXPECT_EQ(record.Report, nullptr);
  EXPECT_NE(record.ReadByte, nullptr);
  EXPECT_NE(record.FindHeader, nullptr);
  ASSERT_NE(record.Caption, nullptr);
  EXPECT_EQ(std::string_view(record.Caption), GetParam().caption);
  EXPECT_EQ(record.FlagA, 1);
  EXPECT_EQ(record.FlagB, 1);
}

TEST_P(Conformance, SetSymbolsReturnsTheSameRecordAndChangesNothing) {
  const PluginLibrary plugin = Load();
  Symbols* first = plugin.set_symbols()();
  first->GetPulse = [] { return int32_t{0}; };  // as a host wires it
  std::array<unsigned char, sizeof(Symbols)> before{};
  std::memcpy(before.data(), first, sizeof(Symbols));

  Symbols* second = plugin.set_symbols()();
  EXPECT_EQ(first, second);
  // Byte for byte, padding included: the second call must not write to the record at all.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  EXPECT_EQ(std::memcmp(before.data(), second, sizeof(Symbols)), 0);
}

TEST_P(Conformance, ExportsSetSymbolsAlone) {
  const std::string command =
      "nm -D --defined-only '" + PluginPath(std::string(GetParam().plugin)).string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
    std::string text(line.data());
    const auto last_space = text.find_last_of(' ');
    std::string symbol = text.substr(last_space + 1);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r')) symbol.pop_back();
    exported.push_back(symbol);
  }
  EXPECT_EQ(exported, std::vector<std::string>{"SetSymbols"});
}

TEST_P(Conformance, StoppedSearchOnAnEmptyTapeReturnsWithoutAFile) {
  PluginHarness harness(PluginPath(std::string(GetParam().plugin)), {});
  EXPECT_FALSE(harness.Next().has_value());
  EXPECT_TRUE(harness.session().tape_ended());
}

INSTANTIATE_TEST_SUITE_P(BuiltPlugins, Conformance, ::testing::ValuesIn(BuiltPlugins()),
                         [](const auto& param_info) {
                           return std::string(param_info.param.plugin);
                         });

}  // namespace
}  // namespace nastro::test
