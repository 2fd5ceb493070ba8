// Where each file of a run goes, relative to the output folder: the one naming rule for
// `nastro extract`'s folders, the page's downloads and its ZIP.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "output_names.h"
#include "scanner.h"

namespace nastro::core {

// The folder of each tape, in the order given: its TapeStem ("stdin" for standard input),
// with "~2", "~3" ... after a name already given, letter case aside.
std::vector<std::string> TapeFolderNames(const std::vector<std::filesystem::path>& tapes);

class RunNames {
 public:
  // `tapes`: each tape's file, an empty path for standard input. With `folder_per_tape`
  // each tape's files go into its folder (TapeFolderNames) and are unique there; else all
  // go into one folder and are unique within the run.
  RunNames(const std::vector<std::filesystem::path>& tapes, bool folder_per_tape);

  [[nodiscard]] bool folder_per_tape() const { return !m_folders.empty(); }
  // The tape's folder; empty when all files share one.
  [[nodiscard]] std::string Folder(std::size_t tape) const;

  // The file name of `file`, the `number_on_tape`-th (from 1) of tape `tape`'s files. Files
  // are named in the order they are to be written.
  std::string NameFile(std::size_t tape, const FoundFile& file, std::size_t number_on_tape);
  // Every file of one tape, in tape order; the first is the `first_number`-th of the tape
  // (those before it named already, as a live tape's are).
  std::vector<std::string> NameFiles(std::size_t tape, std::span<const FoundFile> files,
                                     std::size_t first_number = 1);
  // The path below the output folder: the folder, if any, then the file name.
  [[nodiscard]] std::string PathOf(std::size_t tape, const std::string& file_name) const;

 private:
  std::vector<std::string> m_stems;
  std::vector<std::string> m_folders;  // empty when flat
  std::vector<FolderNames> m_names;    // one per tape, or one for the run
};

}  // namespace nastro::core
