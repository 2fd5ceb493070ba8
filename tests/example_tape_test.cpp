// The bundled examples/example.tap must be exactly what the encoder writes today.
#include "example_tape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tape_writer.h"

namespace nastro::test {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  // The buffer is sized by file_size first, so one read call fills exactly that many bytes.
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(ExampleTape, MatchesTheEncoder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nastro-example-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then names the directory it created.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path fresh = std::filesystem::path(pattern) / "example.tap";
  encode::WriteTap(fresh, example::ExampleTapeCycles());
  const std::string expected = ReadFile(fresh);
  // The fresh bytes are already held in expected, so the directory can go before the comparison.
  std::filesystem::remove_all(pattern);

  const std::string bundled =
      ReadFile(std::filesystem::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap");
  // This compares whole byte strings with a plain ==, so a mismatch shows the rebuild hint rather
  // than both tapes' bytes.
  EXPECT_TRUE(bundled == expected)
      << "examples/example.tap is out of step with the encoder; rebuild it with "
         "cmake --build build --target update_example";
}

}  // namespace
}  // namespace nastro::test
