// Writes the files found on tapes as .prg files (load address, then the bytes), each
// through the atomic writer, under names that are unique within the run: all in one
// folder, or each tape's in a folder of its own.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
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
  // OutputError naming the file. A file without a tape name is named after the tape
  // (UnnamedStem).
  std::vector<std::string> WriteTape(const std::vector<FoundFile>& files,
                                     std::string_view tape_label);

  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  Overwrite m_overwrite;
  std::string ClaimName(const std::string& stem, bool damaged);

  std::set<std::string> m_taken;
  bool m_folder_ready = false;
};

// The folder of each tape, in the order given: its file name without the extension, with
// control characters and the characters other systems forbid (\ : * ? " < > |) made '_',
// a leading '.' made '_' (it would hide the folder), "tape" for an empty name, and "~2",
// "~3" ... after a name already given. An empty path stands for a tape on standard input,
// whose folder is "stdin".
std::vector<std::string> TapeFolderNames(const std::vector<std::filesystem::path>& tapes);

// Writes one tape's files into `folder`, a folder of its own. A folder that does not exist
// yet appears whole: the files are written into a hidden staging folder beside it, which
// is renamed into place once they all are, so a tape's folder never holds part of what was
// found (after a crash a ".nastro-*" staging folder may be left behind). The folder
// appears even for a tape with no files, to show that it was read. A folder that exists
// already is written into file by file, as a shared folder is. Throws OutputError.
std::vector<std::string> WriteTapeFolder(const std::filesystem::path& folder,
                                         const std::vector<FoundFile>& files,
                                         std::string_view tape_label, Overwrite overwrite);

}  // namespace nastro::core
