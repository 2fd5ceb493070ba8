/*
 * Turns the tape arguments into inputs: standard input for an empty path, the path itself when it
 * is not a folder, and each tape found under a folder. inputs and files grow together, one entry
 * per tape.
 */
#include "extract_inputs.h"

#include <exception>
#include <system_error>

#include "standard_input.h"
#include "tape_search.h"

namespace nastro::cli {

namespace fs = std::filesystem;

GatheredTapes GatherTapes(const std::vector<fs::path>& arguments,
                          const std::vector<std::string>& labels) {
  GatheredTapes gathered;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const fs::path& argument = arguments[i];
    // labels must hold an entry for every argument, matched by position.
    const std::string& label = labels[i];
    if (argument.empty()) {
      try {
        gathered.inputs.push_back(StandardInputTape());
        gathered.files.emplace_back();
      } catch (const std::exception& error) {
        // Nothing is pushed to inputs or files here, so both keep the same length.
        gathered.problems.emplace_back(error.what());
      }
      continue;
    }
    std::error_code error;
    // An error while checking also gives false, so an unreadable path is passed on as a file for
    // its reader to report.
    if (!fs::is_directory(argument, error)) {
      gathered.inputs.push_back(core::TapeInput::File(argument, label));
      gathered.files.push_back(argument);
      continue;
    }
    gathered.from_folder = true;
    core::FolderTapes found = core::FindTapes(argument);
    // The problems name folders by their paths; the user knows them by the label given.
    for (std::string& problem : found.problems) {
      if (problem.starts_with(argument.string())) {
        problem.replace(0, argument.string().size(), label);
      }
      gathered.problems.push_back(std::move(problem));
    }
    if (found.tapes.empty() && found.problems.empty()) {
      gathered.problems.push_back(label + ": no tapes in the folder (TAP files or audio)");
    }
    for (const fs::path& tape : found.tapes) {
      // A tape at /abs/tapes/a/b.tap, found under /abs/tapes labelled tapes, is shown as
      // tapes/a/b.tap.
      const fs::path shown =
          (fs::path(label) / tape.lexically_relative(argument)).lexically_normal();
      gathered.inputs.push_back(core::TapeInput::File(tape, shown.string()));
      gathered.files.push_back(tape);
    }
  }
  return gathered;
}

}  // namespace nastro::cli
