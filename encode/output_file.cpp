#include "output_file.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "tape_writer.h"

namespace nastro::encode {

namespace fs = std::filesystem;

OutputFile::OutputFile(fs::path destination) : m_destination(std::move(destination)) {
  // Same folder, so the rename stays on one file system; the process id keeps two
  // writers of one destination apart.
  m_temporary = m_destination;
  m_temporary += ".tmp" + std::to_string(::getpid());
}

OutputFile::~OutputFile() {
  if (!m_committed) {
    std::error_code ignored;
    fs::remove(m_temporary, ignored);
  }
}

void OutputFile::Commit() {
  std::error_code error;
  fs::rename(m_temporary, m_destination, error);
  if (error) {
    throw WriteError(m_destination.string() + ": cannot write: " + error.message());
  }
  m_committed = true;
}

}  // namespace nastro::encode
