/*
 * Writes one tape's found files as program files, either straight into an existing folder through
 * ProgramOutput, or, for a folder not there yet, into a hidden staging folder beside it that is
 * renamed into place at the end. Staging folders are listed in StagingRegistry while they exist
 * and removed on any failure.
 */
#include "program_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#include "output_writer.h"
#include "staging_registry.h"

namespace nastro::core {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// A new hidden folder beside `target`, made with the usual mode under the umask.
fs::path MakeStagingFolder(const fs::path& target) {
  constexpr std::string_view k_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, k_letters.size() - 1);
  // Up to 100 random six-character names from 36 letters; only EEXIST tries another, any other
  // mkdir error throws at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".nastro-";
    for (int i = 0; i < 6; ++i) name += k_letters[pick(random)];
    fs::path staging = target.parent_path() / name;
    const SignalsHeld held;
    if (mkdir(staging.c_str(), 0777) == 0) {
      // A second Ctrl-C ends the process at once: the signal handler removes it then.
      StagingRegistry::AddFolder(staging);
      return staging;
    }
    if (errno != EEXIST) {
      throw OutputError(OutputMessage(target, "cannot create a folder here: " + ErrnoText(errno)));
    }
  }
  throw OutputError(OutputMessage(target, "cannot create a folder here"));
}

void SyncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is simply not synced.
  if (fd < 0) return;
  (void)fsync(fd);  // some file systems refuse it; the rename has happened all the same
  close(fd);
}

}  // namespace

NamesTaken::NamesTaken(std::vector<fs::path> taken)
    : OutputError(OutputMessage(taken.front(), "already exists")), m_taken(std::move(taken)) {}

ProgramOutput::ProgramOutput(std::filesystem::path folder, Overwrite overwrite)
    : m_folder(std::move(folder)), m_overwrite(overwrite) {}

void ProgramOutput::WriteTape(std::span<const FoundFile> files, std::span<const std::string> names,
                              std::vector<std::string>* failures) {
  // Nothing is prepared for a tape without files; WriteTapeFolder still makes such a tape's folder
  // appear through its rename.
  if (files.empty()) return;
  // Prepared once per object, on the first tape that has files.
  if (!m_folder_ready) {
    PrepareOutputDirectory(m_folder);
    m_folder_ready = true;
  }
  std::vector<fs::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(m_folder / name);
  if (m_overwrite == Overwrite::Refuse) {
    std::vector<fs::path> taken = ExistingPaths(paths);
    if (!taken.empty()) throw NamesTaken(std::move(taken));
  }
  // Each slot starts empty and stays so where its file was written; a failure fills only its own
  // slot and the loop goes on.
  if (failures != nullptr) failures->assign(files.size(), {});
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      // paths has one entry per name, so names must number at least as many as files.
      WriteProgramFile(paths[i], files[i].start, files[i].data, m_overwrite == Overwrite::Replace);
    } catch (const OutputError& error) {
      if (failures == nullptr) throw;
      (*failures)[i] = error.what();
    }
  }
}

void WriteTapeFolder(const fs::path& folder, std::span<const FoundFile> files,
                     std::span<const std::string> names, Overwrite overwrite,
                     std::vector<std::string>* failures) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  // symlink_status does not follow the link, so a link to an existing folder is caught here before
  // the exists test.
  if (fs::is_symlink(status)) {
    // Planted under the tape's name, it would take the files elsewhere, --force or not.
    throw OutputError(
        OutputMessage(folder, "is a symbolic link; nastro does not write through one"));
  }
  // An existing folder is written into in place, with the caller's overwrite choice and no
  // staging.
  if (fs::exists(status)) {
    ProgramOutput(folder, overwrite).WriteTape(files, names, failures);
    return;
  }
  // The parent is prepared first, since the staging folder is made beside the target.
  PrepareOutputDirectory(folder.parent_path());
  const fs::path staging = MakeStagingFolder(folder);
  // Takes the staging folder off the registry however the function leaves, after the catch below
  // has removed it on failure.
  struct Unlisted {
    const fs::path& staging;
    ~Unlisted() { StagingRegistry::Remove(staging); }
  } unlisted{staging};
  try {
    ProgramOutput(staging, Overwrite::Refuse).WriteTape(files, names, failures);
    if (failures != nullptr) {
      // Named where the file was to go, not in the staging folder that is renamed away.
      for (std::string& failure : *failures) {
        // For example "/out/.nastro-ab12cd/x.prg ..." becomes "/out/tape/x.prg ..."; only messages
        // beginning with the staging path change.
        if (failure.starts_with(staging.string())) {
          failure.replace(0, staging.string().size(), folder.string());
        }
      }
    }
    // RENAME_NOREPLACE fails rather than replace something that took the name after the exists
    // check; EEXIST or ENOTEMPTY report that.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      const int failure = errno;
      if (failure == EEXIST || failure == ENOTEMPTY) {
        throw OutputError(OutputMessage(folder, "already exists"));
      }
      // A file system without RENAME_NOREPLACE: the name was free a moment ago.
      if ((failure != EINVAL && failure != ENOSYS) ||
          rename(staging.c_str(), folder.c_str()) != 0) {
        throw OutputError(OutputMessage(folder, "cannot write: " + ErrnoText(errno)));
      }
    }
    // Syncing the parent records the rename itself, not only the files inside.
    SyncFolder(folder.parent_path());
  } catch (...) {
    // The error_code overload keeps remove_all from throwing over the exception being rethrown.
    fs::remove_all(staging, error);
    throw;
  }
}

}  // namespace nastro::core
