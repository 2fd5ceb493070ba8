#include "program_output.h"

#include "output_writer.h"

namespace nastro::core {

ProgramOutput::ProgramOutput(std::filesystem::path folder, Overwrite overwrite)
    : m_folder(std::move(folder)), m_overwrite(overwrite) {}

std::vector<std::string> ProgramOutput::WriteTape(const std::vector<FoundFile>& files,
                                                  std::string_view tape_label) {
  std::vector<std::string> names;
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string named = FileStemForTapeName(files[i].name);
    const std::string stem = named.empty() ? UnnamedStem(tape_label, i + 1) : named;
    names.push_back(ProgramFileName(m_stems.Claim(stem), IsDamaged(files[i].status)));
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
