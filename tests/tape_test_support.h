// Fixtures for the tape reader and writer tests: a scratch folder and whole-tape reads.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tape_file.h"

namespace nastro::test {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart the same test run from several build trees at once.
    m_dir = std::filesystem::path(::testing::TempDir()) /
            (std::string("nastro_") + info->test_suite_name() + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  [[nodiscard]] std::filesystem::path Path(const std::string& name) const { return m_dir / name; }

  std::filesystem::path WriteBytes(const std::string& name,
                                   const std::vector<uint8_t>& bytes) const {
    const auto path = Path(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path m_dir;
};

// Every pulse of the tape, read through a small buffer so that reads span many chunks.
inline std::vector<int32_t> ReadAllPulses(const TapeFile& tape, std::size_t chunk = 1000) {
  auto source = tape.OpenPulses();
  std::vector<int32_t> pulses;
  std::vector<int32_t> buffer(chunk);
  while (const std::size_t count = source->Read(buffer)) {
    pulses.insert(pulses.end(), buffer.begin(),
                  buffer.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return pulses;
}

}  // namespace nastro::test
