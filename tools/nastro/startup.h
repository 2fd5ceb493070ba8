// What every subcommand does before its real work: find the plug-ins, move into the
// folder that holds them, and take over Ctrl-C.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
// started in. Must run before EnterPluginRoot.
std::filesystem::path ResolveUserPath(const std::filesystem::path& path);

// Finds the plug-ins (the folder given by --plugins when there is one, else
// NASTRO_PLUGIN_PATH and the places beside the command: see plugin_catalog.h) and changes
// the working directory to the folder that holds plugins/, so that tl_alder's relative
// "plugins/tl_maple.so" finds the sibling installed with it, and a plugins/ folder in the
// user's own directory is never loaded.
PluginPlace EnterPluginRoot(const std::optional<std::filesystem::path>& explicit_dir = {});

// Ctrl-C sets this flag, once; a second Ctrl-C ends the process at once.
const std::atomic<bool>& InterruptFlag();
void InstallInterruptHandler();

// The exit code of a run that Ctrl-C cut short: 128 + SIGINT, as shells report it.
inline constexpr int k_exit_interrupted = 130;

}  // namespace nastro::cli
