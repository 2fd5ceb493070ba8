// A working directory of the fuzzer's own, for tl_alder: it opens its sibling at
// plugins/tl_maple.so, relative to the working directory, as the loader does on Linux.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace nastro::fuzz {

// Makes a fresh directory, with plugins/tl_maple.so linked to the built sibling when
// asked, and removes it when the process exits.
inline std::filesystem::path MakeWorkingDirectory(const std::filesystem::path& plugin_dir,
                                                  bool with_sibling) {
  static std::vector<std::filesystem::path> made;
  std::string pattern = (std::filesystem::temp_directory_path() / "nastro-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  const std::filesystem::path directory = pattern;
  if (with_sibling) {
    std::filesystem::create_directory(directory / "plugins");
    std::filesystem::create_symlink(plugin_dir / "tl_maple.so",
                                    directory / "plugins" / "tl_maple.so");
  }
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::filesystem::path& path : made) std::filesystem::remove_all(path, ignored);
    });
  }
  made.push_back(directory);
  return directory;
}

// Enters a directory for one input only: libFuzzer resolves the paths it was given
// against the directory it started in.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::optional<std::filesystem::path>& directory) {
    if (!directory) return;
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(*directory);
  }
  ~WorkingDirectory() {
    if (m_previous) std::filesystem::current_path(*m_previous);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::optional<std::filesystem::path> m_previous;
};

}  // namespace nastro::fuzz
