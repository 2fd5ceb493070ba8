/*
 * Walks a folder tree depth first. It lists each folder in full, sorts the entries by file name,
 * then descends into sub-folders and keeps the files HoldsTape accepts. A folder that cannot be
 * listed adds one message to problems and is skipped, while the search goes on elsewhere.
 */
#include "tape_search.h"

#include <algorithm>
#include <system_error>

#include "tape_file.h"

namespace nastro::core {
namespace {

namespace fs = std::filesystem;

void Search(const fs::path& folder, FolderTapes& found) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  std::vector<fs::directory_entry> listed;
  // increment(error) reports a failure partway through the listing in error instead of throwing.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    listed.push_back(*entries);
  }
  // A listing that fails partway drops the whole folder, including the entries already listed.
  if (error) {
    found.problems.push_back(folder.string() + ": cannot read the folder: " + error.message());
    return;
  }
  // Sorting makes the order independent of the order the file system lists entries in.
  std::sort(listed.begin(), listed.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename() < b.path().filename();
            });
  for (const fs::directory_entry& entry : listed) {
    if (entry.path().filename().string().starts_with('.')) continue;
    std::error_code status_error;
    // is_directory follows the link, so only links to folders are skipped. A link to a file goes
    // on to HoldsTape.
    if (entry.is_symlink(status_error) && entry.is_directory(status_error)) continue;
    if (entry.is_directory(status_error)) {
      Search(entry.path(), found);
    } else if (HoldsTape(entry.path())) {
      found.tapes.push_back(entry.path());
    }
  }
}

}  // namespace

FolderTapes FindTapes(const fs::path& folder) {
  FolderTapes found;
  Search(folder, found);
  return found;
}

}  // namespace nastro::core
