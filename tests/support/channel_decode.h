// Decodes a recording the way `nastro extract` does (TapeFile::Open, OpenPulses, one
// plug-in through its C ABI) and holds the files found against the programs recorded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program.h"
#include "scanner.h"

namespace nastro::channel {

struct Verdict {
  std::size_t expected = 0;
  std::size_t exact = 0;         // programs found with status ok and every byte right
  std::size_t ok_but_wrong = 0;  // files reported ok whose bytes match no program
  std::size_t found = 0;         // files of any status
  // Files beyond one per program recorded: a second copy of a program, or a file that
  // belongs to none (another format's claim, an invented file).
  std::size_t extra = 0;
  std::vector<std::string> extra_files;  // each as format, status, address and name

  [[nodiscard]] bool all_exact() const { return exact == expected; }
};

// Holds the files found on a tape of `format` against the programs recorded on it. A file
// stands for a program when it is of the tape's format and has the program's load address
// or name; each program takes one file, its byte-exact one if it has one.
Verdict CheckFiles(std::span<const FoundFile> files, std::string_view format,
                   std::span<const encode::Program> programs);

// Throws what TapeFile::Open and the plug-in loader throw.
Verdict DecodeAndCheck(const std::filesystem::path& recording, const std::filesystem::path& plugin,
                       std::string_view format, std::span<const encode::Program> programs);

}  // namespace nastro::channel
