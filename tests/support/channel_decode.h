// Decodes a recording the way `nastro extract` does (TapeFile::Open, OpenPulses, one
// plug-in through its C ABI) and holds the files found against the programs recorded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "program.h"

namespace nastro::channel {

struct Verdict {
  std::size_t expected = 0;
  std::size_t exact = 0;         // programs found with status ok and every byte right
  std::size_t ok_but_wrong = 0;  // files reported ok whose bytes match no program
  std::size_t found = 0;         // files of any status

  [[nodiscard]] bool all_exact() const { return exact == expected; }
};

// Throws what TapeFile::Open and the plug-in loader throw.
Verdict DecodeAndCheck(const std::filesystem::path& recording, const std::filesystem::path& plugin,
                       std::string_view format, std::span<const encode::Program> programs);

}  // namespace nastro::channel
