/*
 * Prepares the output folder, lists which planned paths already exist, and writes each program. A
 * program is its load address in two bytes, low byte first, followed by its data, handed whole to
 * WriteFileAtomically.
 */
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

#include "atomic_file.h"

namespace nastro {
namespace {

std::string Describe(const std::filesystem::path& path, const std::string& problem) {
  return path.string() + ": " + problem;
}

}  // namespace

void PrepareOutputDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  const auto status = std::filesystem::status(directory, error);
  // A failed status check leaves a status that does not exist, so the path is treated as missing,
  // and create_directories reports the actual problem.
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_directory(status))
      throw OutputError(Describe(directory, "is not a folder"));
    return;
  }
  std::filesystem::create_directories(directory, error);
  if (error) throw OutputError(Describe(directory, "cannot create the folder: " + error.message()));
}

std::vector<std::filesystem::path> ExistingPaths(std::span<const std::filesystem::path> paths) {
  std::vector<std::filesystem::path> existing;
  for (const auto& path : paths) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      existing.push_back(path);
    }
  }
  return existing;
}

void WriteProgramFile(const std::filesystem::path& path, uint16_t load_address,
                      std::span<const uint8_t> data, bool overwrite) {
  std::vector<uint8_t> bytes;
  bytes.reserve(data.size() + 2);
  // A load address of 0x0801 is written as 01 08.
  bytes.push_back(static_cast<uint8_t>(load_address & 0xFF));
  bytes.push_back(static_cast<uint8_t>(load_address >> 8));
  bytes.insert(bytes.end(), data.begin(), data.end());

  WriteFileAtomically(path, bytes, overwrite ? Overwrite::Replace : Overwrite::Refuse);
}

}  // namespace nastro
