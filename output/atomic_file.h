// The one way nastro writes a file: whole, or not at all.
//
// The bytes go to a staging file created exclusively (O_EXCL, so a planted file or
// symlink is never followed) in the target's own folder, under a short name that starts
// with ".nastro-" and ends in random letters: it never looks like a result, and it fits
// beside a target name of any legal length. Commit fsyncs the file, renames it into place
// (refusing to replace an existing name unless told to), then fsyncs the folder, so that
// a power loss right after a run keeps what the run reported. Every other exit path
// removes the staging file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>

namespace nastro {

// A file that cannot be written. The message names the file and the problem.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Overwrite : uint8_t { Refuse, Replace };

class AtomicFile {
 public:
  // Creates the staging file. Throws OutputError naming `target`.
  AtomicFile(std::filesystem::path target, Overwrite overwrite);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The open staging file, for writers that take a descriptor (libsndfile's sf_open_fd).
  [[nodiscard]] int fd() const { return m_fd; }
  [[nodiscard]] const std::filesystem::path& target() const { return m_target; }

  // Appends bytes. Throws OutputError (a full disk included).
  void Write(std::span<const uint8_t> bytes);
  void Write(std::string_view text);
  // Puts the file in place. Throws OutputError: "already exists (use --force to
  // overwrite)" when the name is taken and overwriting was not allowed.
  void Commit();

 private:
  std::filesystem::path m_target;
  std::filesystem::path m_staging;
  Overwrite m_overwrite;
  int m_fd = -1;
  bool m_committed = false;
};

// Writes a whole file through an AtomicFile.
void WriteFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                         Overwrite overwrite);

// "<file>: <problem>", the shape of every output error.
std::string OutputMessage(const std::filesystem::path& path, std::string_view problem);

}  // namespace nastro
