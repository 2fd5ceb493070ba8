// The tapes inside a folder, for runs over a whole collection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nastro::core {

struct FolderTapes {
  std::vector<std::filesystem::path> tapes;
  // Sub-folders that could not be read, each message naming the folder.
  std::vector<std::string> problems;
};

// Every file under `folder`, at any depth, that holds a tape nastro reads (HoldsTape: a
// C64 TAP by its magic, or audio libsndfile opens), whatever its name. In name order,
// folder by folder, so a run over the same folder meets the tapes in the same order.
// Hidden entries (names starting with '.') and links to folders are passed over: links
// could lead round in a circle, and the staging folders of a run are hidden.
FolderTapes FindTapes(const std::filesystem::path& folder);

}  // namespace nastro::core
