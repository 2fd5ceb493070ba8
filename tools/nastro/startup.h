// What every subcommand does before its real work: find the plug-ins, move into the
// folder that holds them, and take over Ctrl-C.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cancellation.h"

namespace nastro::cli {

struct PluginPlace {
  // Every plugins/ folder the search looked at, in order (PluginSearchPlaces).
  std::vector<std::filesystem::path> places;
  // The folder holding plugins/, now the working directory; nullopt when none was found.
  std::optional<std::filesystem::path> root;

  // "no plug-ins found: looked in A, B": for commands that cannot go on without any.
  [[nodiscard]] std::string NotFoundMessage() const;
};

// Makes a path the user gave absolute against the working directory the command was
// started in, resolving symbolic links through the filesystem. Must run before
// EnterPluginRoot. Throws std::runtime_error when the working directory is gone.
std::filesystem::path ResolveUserPath(const std::filesystem::path& path);

// The same for a file the command is to write: its folder is resolved through the
// filesystem, its own name is kept as given, so that a symbolic link planted under that
// name is replaced (with --force) rather than followed to a file elsewhere.
std::filesystem::path ResolveOutputPath(const std::filesystem::path& path);

// Finds the plug-ins (the folder given by --plugins when there is one, else
// NASTRO_PLUGIN_PATH and the places beside the command: see plugin_catalog.h) and changes
// the working directory to the folder that holds plugins/, so that tl_alder's relative
// "plugins/tl_maple.so" finds the sibling installed with it, and a plugins/ folder in the
// user's own directory is never loaded.
PluginPlace EnterPluginRoot(const std::optional<std::filesystem::path>& explicit_dir = {});

// The process-wide state a run owns, in one place:
// - the working directory: EnterPluginRoot moves it, once, before any plug-in loads;
// - the signals: SIGINT, SIGTERM and SIGHUP cancel the run, which winds down and still
//   writes what it has decoded; a second one removes what the run has made on disk (staging
//   files, a tape's staging folder, the plug-ins' private copies) and ends the process at
//   once;
// - the umask is read once by the atomic writer (output/atomic_file.cpp), not changed.

// The cancellation the signals set.
core::Cancellation& RunCancellation();
// Whether a signal has asked the run to stop.
bool InterruptSignalled();
const std::atomic<bool>& InterruptFlag();
void InstallInterruptHandler();
// For commands with nothing to save (make, info): a signal removes what the command has
// made on disk and ends the process.
void InstallCleanupHandler();

}  // namespace nastro::cli
