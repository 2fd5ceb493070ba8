/*
 * Gives each file of a run its name and path: one FolderNames per tape folder, or one shared by
 * the whole run when flat, so names are unique within whichever folder they share. Names are
 * claimed as asked, so the order of NameFile calls decides which file gets a suffix.
 */
#include "run_names.h"

namespace nastro::core {

std::vector<std::string> TapeFolderNames(const std::vector<std::filesystem::path>& tapes) {
  std::vector<std::string> names;
  names.reserve(tapes.size());
  // One registry for all tapes, so a second tape with the same stem gets "~2".
  NameRegistry taken;
  for (const std::filesystem::path& tape : tapes) names.push_back(taken.Claim(TapeStem(tape)));
  return names;
}

RunNames::RunNames(const std::vector<std::filesystem::path>& tapes, bool folder_per_tape)
    : m_names(folder_per_tape ? tapes.size() : 1) {
  m_stems.reserve(tapes.size());
  for (const std::filesystem::path& tape : tapes) m_stems.push_back(TapeStem(tape));
  if (folder_per_tape) m_folders = TapeFolderNames(tapes);
}

std::string RunNames::Folder(std::size_t tape) const {
  return m_folders.empty() ? std::string() : m_folders.at(tape);
}

std::string RunNames::NameFile(std::size_t tape, const FoundFile& file,
                               std::size_t number_on_tape) {
  FolderNames& folder = m_folders.empty() ? m_names.front() : m_names.at(tape);
  return folder.Claim(file, m_stems.at(tape), number_on_tape);
}

std::vector<std::string> RunNames::NameFiles(std::size_t tape, std::span<const FoundFile> files,
                                             std::size_t first_number) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Numbers continue from first_number: with 4 and three files, they are named as the tape's
    // 4th, 5th and 6th.
    names.push_back(NameFile(tape, files[i], first_number + i));
  }
  return names;
}

std::string RunNames::PathOf(std::size_t tape, const std::string& file_name) const {
  return m_folders.empty() ? file_name : m_folders.at(tape) + "/" + file_name;
}

}  // namespace nastro::core
