#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "staging_registry.h"

namespace nastro {
namespace {

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// The umask, read once: reading it means setting it, which is not safe to do while other
// threads create files.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t value = umask(0);
    umask(value);
    return value;
  }();
  return mask;
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse fsync on a folder; the rename has happened all the same.
  (void)fsync(fd);
  close(fd);
}

}  // namespace

std::string OutputMessage(const std::filesystem::path& path, std::string_view problem) {
  return path.string() + ": " + std::string(problem);
}

AtomicFile::AtomicFile(std::filesystem::path target, Overwrite overwrite)
    : m_target(std::move(target)), m_overwrite(overwrite) {
  ProcessUmask();
  std::string pattern = (m_target.parent_path() / ".nastro-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  {
    const SignalsHeld held;
    m_fd = mkostemp(name.data(), O_CLOEXEC);
    if (m_fd >= 0) StagingRegistry::Add(name.data());
  }
  if (m_fd < 0) {
    throw OutputError(OutputMessage(m_target, "cannot create a file here: " + ErrnoText(errno)));
  }
  m_staging = name.data();
  // mkostemp makes the file private; a result gets the usual mode under the umask.
  fchmod(m_fd, static_cast<mode_t>(0666) & ~ProcessUmask());
}

AtomicFile::~AtomicFile() {
  if (m_fd >= 0) close(m_fd);
  if (!m_committed) unlink(m_staging.c_str());
  StagingRegistry::Remove(m_staging);
}

void AtomicFile::Write(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      throw OutputError(OutputMessage(m_target, "cannot write: " + ErrnoText(errno)));
    }
    done += static_cast<std::size_t>(wrote);
  }
}

void AtomicFile::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void AtomicFile::Commit() {
  const auto fail = [this](int error) {
    if (error == EEXIST) {
      return OutputError(OutputMessage(m_target, "already exists (use --force to overwrite)"));
    }
    return OutputError(OutputMessage(m_target, "cannot write: " + ErrnoText(error)));
  };
  // A write error that the disk reports late (a full disk on NFS, say) shows up here.
  if (fsync(m_fd) != 0 && errno != EINVAL) throw fail(errno);
  const int fd = std::exchange(m_fd, -1);
  if (close(fd) != 0) throw fail(errno);

  if (m_overwrite == Overwrite::Replace) {
    if (rename(m_staging.c_str(), m_target.c_str()) != 0) throw fail(errno);
  } else if (renameat2(AT_FDCWD, m_staging.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) !=
             0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) throw fail(error);
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too, and the
    // destructor removes the staging name.
    if (link(m_staging.c_str(), m_target.c_str()) != 0) throw fail(errno);
    SyncFolder(m_target.parent_path());
    return;
  }
  m_committed = true;
  SyncFolder(m_target.parent_path());
}

void WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         Overwrite overwrite) {
  AtomicFile file(target, overwrite);
  file.Write(bytes);
  file.Commit();
}

}  // namespace nastro
