// Where the command looks for its plug-ins: a folder named on the command line, then
// NASTRO_PLUGIN_PATH, then the places beside the executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "plugin_catalog.h"
#include "plugin_harness.h"
#include "program.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

namespace fs = std::filesystem;

// One row of the search table: the folder given on the command line if any, the NASTRO_PLUGIN_PATH
// value, and the plug-in folders expected, in search order.
struct PlacesCase {
  const char* label;
  std::optional<fs::path> explicit_dir;
  std::string path_variable;
  std::vector<fs::path> expected;  // relative ones are taken from the working directory
};

// Google Test prints a parameter through PrintTo when a case fails; the label alone is enough to
// find the row.
void PrintTo(const PlacesCase& param, std::ostream* out) {
  *out << param.label;
}

class PluginSearchPlacesTest : public testing::TestWithParam<PlacesCase> {};

TEST_P(PluginSearchPlacesTest, ListsThePluginsFoldersInOrder) {
  const PlacesCase& param = GetParam();
  // The executable's folder is fixed at /opt/nastro/bin, so the two built-in places below it are
  // known in advance.
  const PluginSearch search{param.explicit_dir, param.path_variable, "/opt/nastro/bin"};
  std::vector<fs::path> expected;
  // Joining an absolute path onto the working directory keeps the absolute path as it is, so only
  // relative entries such as "rel/dir/plugins" are turned into working-directory paths.
  for (const fs::path& place : param.expected)
    expected.push_back((fs::current_path() / place).lexically_normal());
  EXPECT_EQ(PluginSearchPlaces(search), expected);
}

// Both built-in places follow from the executable's folder: plugins beside it, and
// lib/nastro/plugins beside its parent.
const fs::path k_beside = "/opt/nastro/bin/plugins";
const fs::path k_installed = "/opt/nastro/lib/nastro/plugins";

// In the variable row the entries split on ':', the empty ones vanish, "/kit" and "rel/dir" get
// plugins appended, "/x/plugins/" already names a plugins folder and keeps only that, and the
// built-in places come last; an explicit folder replaces every other place, the variable included.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginSearchPlacesTest,
    testing::Values(
        PlacesCase{"builtin_only", std::nullopt, "", {k_beside, k_installed}},
        PlacesCase{"variable_first_in_order_empty_entries_skipped",
                   std::nullopt,
                   "/kit::rel/dir:/x/plugins/:",
                   {"/kit/plugins", "rel/dir/plugins", "/x/plugins", k_beside, k_installed}},
        PlacesCase{"explicit_folder_holding_plugins_is_the_only_place",
                   fs::path("/kit"),
                   "/elsewhere",
                   {"/kit/plugins"}},
        PlacesCase{
            "explicit_plugins_folder_itself", fs::path("kit/plugins/"), "", {"kit/plugins"}}),
    [](const testing::TestParamInfo<PlacesCase>& param_info) {
      // The label becomes the test name, so it may hold only letters, digits and underscores.
      return std::string(param_info.param.label);
    });

class PluginSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    std::string pattern = (fs::temp_directory_path() / "nastro-search-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // canonical makes m_dir absolute and free of symbolic links before any path is built from it.
    m_dir = fs::canonical(pattern);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // A plug-in kit: `folder`/plugins with the standard and chiocciola plug-ins, the pair
  // whose sibling lookup depends on the working directory.
  [[nodiscard]] fs::path Kit(const std::string& folder) const {
    // FindPluginRoot answers with the folder that holds plugins, not plugins itself, so Kit
    // returns that parent as well.
    const fs::path plugins = m_dir / folder / "plugins";
    fs::create_directories(plugins);
    for (const char* name : {"tl_alder", "tl_maple"})
      fs::copy_file(PluginPath(name), plugins / (std::string(name) + ".so"));
    return m_dir / folder;
  }

  // The command alone, as a user copies it: nothing beside it.
  [[nodiscard]] fs::path LoneCommand() const {
    fs::create_directories(m_dir / "bin");
    // The copy sits in m_dir/bin, so its built-in places are m_dir/bin/plugins and
    // m_dir/lib/nastro/plugins, and neither exists unless a test makes it.
    fs::copy_file(NASTRO_COMMAND, m_dir / "bin" / "nastro");
    // owner_all gives the owner read, write and execute, so the copy can be run.
    fs::permissions(m_dir / "bin" / "nastro", fs::perms::owner_all);
    return m_dir / "bin" / "nastro";
  }

  fs::path m_dir;
};

TEST_F(PluginSearchTest, FirstExistingPlaceWinsAndAnExplicitFolderAllowsNoOther) {
  const fs::path kit = Kit("kit");
  const fs::path bin = m_dir / "bin";
  fs::create_directories(bin / "plugins");
  const std::string missing = (m_dir / "missing").string();

  // The missing entry is passed over and the next one wins; the answer is kit, the parent of the
  // plugins folder named in the variable.
  EXPECT_EQ(FindPluginRoot({std::nullopt, missing + ":" + (kit / "plugins").string(), bin}), kit);
  // No variable entry exists, so bin/plugins beside the executable is used.
  EXPECT_EQ(FindPluginRoot({std::nullopt, missing, bin}), bin);
  EXPECT_EQ(FindPluginRoot({kit, missing, bin}), kit);
  // An explicit folder that does not exist yields nothing, even though the variable names the kit.
  EXPECT_EQ(FindPluginRoot({fs::path(missing), kit.string(), bin}), std::nullopt);
}

TEST_F(PluginSearchTest, LoneCommandFindsPluginsThroughTheVariable) {
  const fs::path command = LoneCommand();
  const fs::path kit = Kit("kit");
  fs::create_directories(m_dir / "work");
  const encode::Program program{0x0801, {1, 2, 3, 4, 5, 6, 7, 8}, encode::Program::MakeName("KIT")};
  encode::WriteTap(m_dir / "work" / "t.tap",
                   encode::EncodeTape("chiocciola", std::vector<encode::Program>{program}));
  // A relative entry means the user's folder; the command then works from the kit's, where
  // tl_alder finds its sibling.
  const Environment variable{{"NASTRO_PLUGIN_PATH", "../nowhere:../kit/plugins"}};

  // From work, "../kit/plugins" resolves to the kit, so the listing must name one of its plug-ins
  // and its folder.
  const CommandResult formats = RunCommand(command, {"formats"}, m_dir / "work", variable);
  ASSERT_EQ(formats.code, 0) << formats.err;
  EXPECT_NE(formats.out.find("tl_alder.so"), std::string::npos) << formats.out;
  EXPECT_NE(formats.out.find((kit / "plugins").string()), std::string::npos) << formats.out;

  const CommandResult extract =
      RunCommand(command, {"extract", "t.tap", "--format", "chiocciola", "-o", "out"},
                 m_dir / "work", variable);
  ASSERT_EQ(extract.code, 0) << extract.out << extract.err;
  // The output lands in work/out, so -o is still taken from the folder the command was started in.
  EXPECT_TRUE(fs::exists(m_dir / "work" / "out" / "KIT.prg")) << extract.out;
}

TEST_F(PluginSearchTest, NotFoundNamesEveryPlaceLookedAt) {
  const fs::path command = LoneCommand();
  const CommandResult result =
      RunCommand(command, {"formats"}, m_dir, {{"NASTRO_PLUGIN_PATH", "/nowhere/a:/nowhere/b"}});
  // Exit code 2 means no place held plug-ins.
  EXPECT_EQ(result.code, 2);
  // Each variable entry appears with plugins appended, then the copied command's two built-in
  // places, in search order, separated by ", ".
  const std::string expected =
      "no plug-ins found: looked in /nowhere/a/plugins, /nowhere/b/plugins, " +
      (m_dir / "bin" / "plugins").string() + ", " + (m_dir / "lib" / "nastro" / "plugins").string();
  EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
}

}  // namespace
}  // namespace nastro::test
