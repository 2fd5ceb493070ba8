// A fixture for tests that run the built nastro command: a scratch folder to run it in,
// .prg files to feed it, and `nastro extract --json` read back as objects.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "format_registry.h"

namespace nastro::test {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  const std::string text = ReadWholeFile(path);
  return {text.begin(), text.end()};
}

// A .prg's bytes: the load address, little-endian, then the program.
inline std::vector<uint8_t> PrgBytes(uint16_t load, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(load & 0xFF), static_cast<uint8_t>(load >> 8)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// The .prg a program comes back as from a tape of the format: a format that loads whole
// blocks pads a short program with zero bytes.
inline std::vector<uint8_t> PrgAsLoaded(const FormatInfo& format, uint16_t load,
                                        std::vector<uint8_t> data) {
  if (data.size() < format.padded_below) data.resize(format.padded_below, 0x00);
  return PrgBytes(load, data);
}

// Bytes that differ from their neighbours and from a shifted copy of themselves, so a
// lost, doubled or misplaced byte shows.
inline std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed * 2654435761U + 1;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

class NastroCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nastro-make-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
  [[nodiscard]] std::filesystem::path Path(const std::string& name) const { return m_dir / name; }

  std::filesystem::path WriteFile(const std::string& name,
                                  const std::vector<uint8_t>& bytes) const {
    const auto path = Path(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  [[nodiscard]] CommandResult Nastro(const std::vector<std::string>& args) const {
    return RunCommand(NASTRO_COMMAND, args, m_dir);
  }

  // `nastro extract TAPE --json -o OUT_DIR args...`, one object per file found (the tape
  // records left out); fails the test unless the command ran cleanly.
  std::vector<nlohmann::json> Extract(const std::string& tape, const std::string& out_dir,
                                      const std::vector<std::string>& args) const {
    std::vector<std::string> words{"extract", tape, "--json", "-o", out_dir};
    words.insert(words.end(), args.begin(), args.end());
    const CommandResult result = Nastro(words);
    EXPECT_EQ(result.code, 0) << result.err;
    std::vector<nlohmann::json> files;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json record = nlohmann::json::parse(line);
      if (record["type"] == "file") files.push_back(std::move(record));
    }
    return files;
  }

 private:
  std::filesystem::path m_dir;
};

}  // namespace nastro::test
