// Writes the files found on tapes as .prg files (load address, then the bytes), each
// through the atomic writer, under names that are unique within the run.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "output_names.h"
#include "scanner.h"

namespace nastro::core {

class ProgramOutput {
 public:
  ProgramOutput(std::filesystem::path folder, Overwrite overwrite);

  // Names every file of one tape and writes them in order. Before writing any, checks
  // that none of the names is taken (unless overwriting), so a taken name stops the tape
  // with nothing of it written. Returns the file names, in the same order. Throws
  // OutputError naming the file.
  std::vector<std::string> WriteTape(const std::vector<FoundFile>& files);

  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  Overwrite m_overwrite;
  std::string ClaimName(const std::string& stem, bool damaged);

  std::set<std::string> m_taken;
  bool m_folder_ready = false;
};

}  // namespace nastro::core
