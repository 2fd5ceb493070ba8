#include "output_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace nastro {
namespace {

std::string Describe(const std::filesystem::path& path, const std::string& problem) {
  return path.string() + ": " + problem;
}

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::string pattern = (target.parent_path() / ".nastro-XXXXXX").string();
    m_name.assign(pattern.begin(), pattern.end());
    m_name.push_back('\0');
    m_fd = mkstemp(m_name.data());
    if (m_fd < 0)
      throw OutputError(Describe(target, "cannot create a temporary file: " + ErrnoText(errno)));
    // mkstemp makes the file private; a program file gets the usual mode under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(m_fd, static_cast<mode_t>(0666) & ~mask);
  }
  ~TemporaryFile() {
    if (m_fd >= 0) close(m_fd);
    if (!m_renamed) unlink(m_name.data());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void WriteAll(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = write(m_fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throw OutputError(Describe(target, "cannot write: " + ErrnoText(errno)));
      done += static_cast<std::size_t>(wrote);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) throw OutputError(Describe(target, "cannot write: " + ErrnoText(errno)));
  }

  void MoveTo(const std::filesystem::path& target, bool overwrite) {
    if (overwrite) {
      if (rename(m_name.data(), target.c_str()) != 0) {
        throw OutputError(Describe(target, "cannot write: " + ErrnoText(errno)));
      }
    } else if (renameat2(AT_FDCWD, m_name.data(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
               0) {
      const int error = errno;
      if (error == EEXIST)
        throw OutputError(Describe(target, "already exists (use --force to overwrite)"));
      if (error != EINVAL && error != ENOSYS) {
        throw OutputError(Describe(target, "cannot write: " + ErrnoText(error)));
      }
      // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
      if (link(m_name.data(), target.c_str()) != 0) {
        const int link_error = errno;
        if (link_error == EEXIST)
          throw OutputError(Describe(target, "already exists (use --force to overwrite)"));
        throw OutputError(Describe(target, "cannot write: " + ErrnoText(link_error)));
      }
      return;  // the destructor unlinks the temporary name
    }
    m_renamed = true;
  }

 private:
  std::vector<char> m_name;
  int m_fd = -1;
  bool m_renamed = false;
};

}  // namespace

void PrepareOutputDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  const auto status = std::filesystem::status(directory, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw OutputError(Describe(directory, "is not a folder"));
    return;
  }
  std::filesystem::create_directories(directory, error);
  if (error) throw OutputError(Describe(directory, "cannot create the folder: " + error.message()));
}

void CheckNoneExist(std::span<const std::filesystem::path> paths) {
  for (const auto& path : paths) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (std::filesystem::exists(status)) {
      throw OutputError(Describe(path, "already exists (use --force to overwrite)"));
    }
  }
}

void WriteProgramFile(const std::filesystem::path& path, uint16_t load_address,
                      std::span<const uint8_t> data, bool overwrite) {
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size() + 2);
  bytes.push_back(static_cast<uint8_t>(load_address & 0xFF));
  bytes.push_back(static_cast<uint8_t>(load_address >> 8));
  bytes.insert(bytes.end(), data.begin(), data.end());

  TemporaryFile temporary(path);
  temporary.WriteAll(path, bytes);
  temporary.MoveTo(path, overwrite);
}

}  // namespace nastro
