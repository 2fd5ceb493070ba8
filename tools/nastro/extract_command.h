// `nastro extract`: runs the chosen plug-ins over each tape and writes a .prg per file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor.h"
#include "file_report.h"
#include "startup.h"

namespace nastro::cli {

// --speed: a fixed factor, or "auto" (a factor per plug-in from the tape's pulse clusters).
using SpeedChoice = core::SpeedSetting;
using core::k_max_speed;
using core::k_min_speed;
using core::ParseSpeed;

// What a live tape (a recording being made) shows while it plays, polled on the thread that
// reports, about ten times a second.
class LiveStatus {
 public:
  LiveStatus() = default;
  LiveStatus(const LiveStatus&) = delete;
  LiveStatus& operator=(const LiveStatus&) = delete;
  virtual ~LiveStatus() = default;

  // The line a terminal shows in place of a progress bar (a level meter).
  [[nodiscard]] virtual std::string Line() = 0;
  // Notes for a person, each once ("too quiet: ..."), said as warnings are.
  [[nodiscard]] virtual std::vector<std::string> TakeNotes() = 0;
  // The same as JSON records, each a line of --json output, with what the meter shows.
  [[nodiscard]] virtual std::vector<std::string> TakeEvents() = 0;
};

struct ExtractOptions {
  // Tape files and folders of them, absolute; an empty path for standard input.
  std::vector<std::filesystem::path> tapes;
  std::vector<std::string> tape_labels;  // the tapes as the user named them
  std::filesystem::path output_dir;      // absolute
  std::string output_label;              // the folder as the user named it, "" if not given
  std::vector<std::string> formats;      // empty or "auto": every plug-in found
  SpeedChoice speed;
  bool json = false;
  Verbosity verbosity = Verbosity::Normal;  // --json prints its lines whatever this is
  bool force = false;
  std::optional<int> channel;  // audio: the channel to read; nullopt for the one with the tape
  std::optional<bool> invert;
  std::size_t jobs = 0;  // tapes at once; 0 for one per core
  // Every tape's files in the output folder itself, even when the run reads several.
  bool flat = false;
  // Each tape in a folder of its own, and a tape whose folder exists is not read.
  bool skip_existing = false;
  std::optional<std::filesystem::path> image;  // a .d64 or .t64 of every file found
  std::string image_label;
  bool image_only = false;  // the image instead of the .prg files
  // A live tape read after the others (`nastro record`'s), named after `live_file` as a
  // tape file is; its status shown while it plays, and each file it gives told to
  // `on_file` as it is reported.
  std::optional<core::TapeInput> live_input;
  std::filesystem::path live_file;
  LiveStatus* live_status = nullptr;
  std::function<void(const FoundFile&)> on_file;
  // In place of the run's own, which Ctrl-C sets: a recording takes Ctrl-C as the end of
  // its input, not as a cut that leaves the rest undecided.
  const core::Cancellation* cancel = nullptr;
};

// Where the files go. A run of one tape file writes them into the output folder. A run of
// several tapes, or of a folder, gives each tape a folder of its own there, named after the
// tape (core::TapeFolderNames), unless `flat`; a tape's folder appears whole, also for a
// tape with nothing on it. With `skip_existing` a tape whose folder exists is not read
// again, so a run over a collection that was stopped picks up where it stopped; with a
// folder per tape a tape cut short by Ctrl-C is not written at all, so an existing folder
// always means a tape read to the end.
//
// Exit codes: 0 every file clean, 1 some file damaged, 2 bad usage or an unreadable
// input or output (a tape whose files are there already among them: each file in the
// way is named and the other tapes are written), 3 a tape on which nothing was found
// (ahead of 1), 130 interrupted by Ctrl-C (what was found so far is still written).
int RunExtract(const ExtractOptions& options, const PluginPlace& place);

}  // namespace nastro::cli
