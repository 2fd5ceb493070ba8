#include "program_output.h"

#include "output_writer.h"

namespace nastro::core {

ProgramOutput::ProgramOutput(std::filesystem::path folder, Overwrite overwrite)
    : m_folder(std::move(folder)), m_overwrite(overwrite) {}

std::string ProgramOutput::ClaimName(const std::string& stem, bool damaged) {
  // Whole names are claimed, not stems: a damaged "A" and a clean "A.bad" would otherwise
  // both be A.bad.prg.
  std::string name = ProgramFileName(stem, damaged);
  for (int copy = 2; !m_taken.insert(name).second; ++copy) {
    name = ProgramFileName(stem + "~" + std::to_string(copy), damaged);
  }
  return name;
}

std::vector<std::string> ProgramOutput::WriteTape(const std::vector<FoundFile>& files) {
  std::vector<std::string> names;
  std::vector<std::filesystem::path> paths;
  for (const FoundFile& file : files) {
    names.push_back(ClaimName(FileStemForTapeName(file.name), IsDamaged(file.status)));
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

}  // namespace nastro::core
