// A file written under a temporary name beside its destination and renamed into place
// once complete, so that a failure never leaves a partial file behind.
#pragma once

#include <filesystem>

namespace nastro::encode {

class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path destination);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Where to write until Commit.
  [[nodiscard]] const std::filesystem::path& temporary() const { return m_temporary; }
  // Renames the finished file to its destination. Throws WriteError.
  void Commit();

 private:
  std::filesystem::path m_destination;
  std::filesystem::path m_temporary;
  bool m_committed = false;
};

}  // namespace nastro::encode
