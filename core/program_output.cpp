#include "program_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#include "output_writer.h"

namespace nastro::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_forbidden_elsewhere = "\\:*?\"<>|";

std::string SafeFolderName(const fs::path& tape) {
  if (tape.empty()) return "stdin";
  std::string name = tape.filename().stem().string();
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || k_forbidden_elsewhere.find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  if (name.starts_with('.')) name[0] = '_';
  return name.empty() ? std::string("tape") : name;
}

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// A new hidden folder beside `target`, made with the usual mode under the umask.
fs::path MakeStagingFolder(const fs::path& target) {
  constexpr std::string_view k_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, k_letters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".nastro-";
    for (int i = 0; i < 6; ++i) name += k_letters[pick(random)];
    fs::path staging = target.parent_path() / name;
    if (mkdir(staging.c_str(), 0777) == 0) return staging;
    if (errno != EEXIST) {
      throw OutputError(OutputMessage(target, "cannot create a folder here: " + ErrnoText(errno)));
    }
  }
  throw OutputError(OutputMessage(target, "cannot create a folder here"));
}

void SyncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);  // some file systems refuse it; the rename has happened all the same
  close(fd);
}

}  // namespace

ProgramOutput::ProgramOutput(std::filesystem::path folder, Overwrite overwrite)
    : m_folder(std::move(folder)), m_overwrite(overwrite) {}

std::string ProgramOutput::ClaimName(const std::string& stem, bool damaged) {
  // Whole names are claimed, not stems: a damaged "A" and a clean "A.bad" would otherwise
  // both be A.bad.prg. Letter case does not tell names apart on macOS or Windows.
  const auto folded = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  std::string name = ProgramFileName(stem, damaged);
  for (int copy = 2; !m_taken.insert(folded(name)).second; ++copy) {
    name = ProgramFileName(stem + "~" + std::to_string(copy), damaged);
  }
  return name;
}

std::vector<std::string> ProgramOutput::WriteTape(const std::vector<FoundFile>& files,
                                                  std::string_view tape_label) {
  std::vector<std::string> names;
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string named = FileStemForTapeName(files[i].name);
    std::string stem = named.empty() ? UnnamedStem(tape_label, i + 1) : named;
    if (!files[i].role.empty()) stem += " (" + files[i].role + ")";
    names.push_back(ClaimName(stem, IsDamaged(files[i].status)));
    paths.push_back(m_folder / names.back());
  }
  if (files.empty()) return names;
  if (!m_folder_ready) {
    PrepareOutputDirectory(m_folder);
    m_folder_ready = true;
  }
  if (m_overwrite == Overwrite::Refuse) CheckNoneExist(paths);
  for (std::size_t i = 0; i < files.size(); ++i) {
    WriteProgramFile(paths[i], files[i].start, files[i].data, m_overwrite == Overwrite::Replace);
  }
  return names;
}

std::vector<std::string> TapeFolderNames(const std::vector<fs::path>& tapes) {
  std::vector<std::string> names;
  names.reserve(tapes.size());
  StemRegistry taken;
  for (const fs::path& tape : tapes) names.push_back(taken.Claim(SafeFolderName(tape)));
  return names;
}

std::vector<std::string> WriteTapeFolder(const fs::path& folder,
                                         const std::vector<FoundFile>& files,
                                         std::string_view tape_label, Overwrite overwrite) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder, error))) {
    return ProgramOutput(folder, overwrite).WriteTape(files, tape_label);
  }
  PrepareOutputDirectory(folder.parent_path());
  const fs::path staging = MakeStagingFolder(folder);
  try {
    std::vector<std::string> names =
        ProgramOutput(staging, Overwrite::Refuse).WriteTape(files, tape_label);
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
    SyncFolder(folder.parent_path());
    return names;
  } catch (...) {
    fs::remove_all(staging, error);
    throw;
  }
}

}  // namespace nastro::core
