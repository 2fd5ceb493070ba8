// Writes the files found on tapes as .prg files (load address, then the bytes), each
// through the atomic writer, under the names RunNames gave them: all in one folder, or
// each tape's in a folder of its own.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "scanner.h"

namespace nastro::core {

// Files a tape would have written that are there already: the tape is not written.
class NamesTaken : public OutputError {
 public:
  explicit NamesTaken(std::vector<std::filesystem::path> taken);
  // Every one of them, in the order of the tape's files.
  [[nodiscard]] const std::vector<std::filesystem::path>& taken() const { return m_taken; }

 private:
  std::vector<std::filesystem::path> m_taken;
};

class ProgramOutput {
 public:
  ProgramOutput(std::filesystem::path folder, Overwrite overwrite);

  // Writes one tape's files in order, `names[i]` for `files[i]`. Before writing any,
  // checks that none of the names is taken (unless overwriting), so a taken name keeps
  // the whole tape from being written: throws NamesTaken listing each. Throws OutputError
  // naming the file for any other failure.
  //
  // With `failures`, a file that cannot be written once writing has begun (a failed
  // rename, a full disk) does not stop the others: `failures` gets, for each file in
  // order, the message that names it and the problem, or "" where it was written.
  void WriteTape(std::span<const FoundFile> files, std::span<const std::string> names,
                 std::vector<std::string>* failures = nullptr);

  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  Overwrite m_overwrite;
  bool m_folder_ready = false;
};

// Writes one tape's files into `folder`, a folder of its own. A folder that does not exist
// yet appears whole: the files are written into a hidden staging folder beside it, which
// is renamed into place once they all are, so a tape's folder never holds part of what was
// found (after a crash a ".nastro-*" staging folder may be left behind). The folder
// appears even for a tape with no files, to show that it was read. A folder that exists
// already is written into file by file, as a shared folder is; a symbolic link in its
// place is refused. Throws NamesTaken for files there already, OutputError for any other
// failure. `failures` as for
// ProgramOutput::WriteTape: a folder whose files were written in part still appears,
// with those files.
void WriteTapeFolder(const std::filesystem::path& folder, std::span<const FoundFile> files,
                     std::span<const std::string> names, Overwrite overwrite,
                     std::vector<std::string>* failures = nullptr);

}  // namespace nastro::core
