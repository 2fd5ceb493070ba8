// What `nastro extract` reads: the tape files named, every tape inside the folders named,
// and `-` for a tape on standard input.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "extractor.h"

namespace nastro::cli {

struct GatheredTapes {
  std::vector<core::TapeInput> inputs;
  // Each input's file, for naming its output folder; empty for standard input.
  std::vector<std::filesystem::path> files;
  // Inputs that hold no tape to read: a folder without tapes or with unreadable
  // sub-folders, standard input that cannot be read. Each message names the input.
  std::vector<std::string> problems;
  bool from_folder = false;  // a folder was among the inputs
};

// `arguments` are absolute paths, empty for standard input; `labels` name them as the user
// did. Folders are searched at any depth (core::FindTapes); a tape inside one is labelled
// by the folder's label and its path below it. Files named directly are taken as they are:
// whether they hold a tape is for the reader to say.
GatheredTapes GatherTapes(const std::vector<std::filesystem::path>& arguments,
                          const std::vector<std::string>& labels);

}  // namespace nastro::cli
