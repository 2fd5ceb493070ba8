// The extraction core: tapes in, files out, with no printing and no exit.
//
// Each tape is decoded once into a PulseStore. Every chosen plug-in reads that store
// through its own cursor on a thread of its own, while the tape is still being decoded
// (or, with speed calibration, once the whole tape has been measured). Several tapes are
// worked on at once, up to `jobs`, each on a lane of its own plug-in copies
// (PluginLanes). Whatever the order work finishes in, the sink hears of the tapes in the
// order they were given and of each tape's files in tape order, all on the thread that
// called Run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cancellation.h"
#include "claim_resolver.h"
#include "plugin_lanes.h"
#include "pulse_store.h"
#include "scanner.h"
#include "speed_setting.h"
#include "tape_file.h"
#include "tape_input.h"
#include "tape_loader.h"

namespace nastro::core {

struct ExtractOptions {
  SpeedSetting speed;
  AudioOptions audio;
  std::size_t jobs = 0;  // tapes worked on at once; 0 for one per core
};

struct TapeResult {
  std::size_t index = 0;  // in the list given to Run
  std::string label;
  std::optional<TapeInfo> info;  // nullopt when the tape could not be opened
  std::vector<FoundFile> files;  // in tape order
  std::size_t live_files = 0;    // files handed over before the tape ended (OnLiveFile)
  // Claims judged not to be files (see claim_resolver.h), for tools and verbose output.
  std::vector<Misdetection> misdetections;
  // The commercial loader the tape's boot file names, whether or not nastro reads it.
  std::optional<TapeLoader> loader;
  // Why the tape could not be read, or stopped being readable part-way (the files found
  // before that are kept). The message names the tape.
  std::optional<std::string> error;
  bool cancelled = false;
  double duration_seconds = 0;
  uint64_t pulses = 0;
  // The tape's pulses, for whoever wants more of them than the files (a TAP, a plot).
  std::shared_ptr<const PulseStore> store;
};

struct Progress {
  std::size_t tapes_done = 0;
  std::size_t tapes_total = 0;
  std::string current;         // the label of a tape being worked on
  double fraction = 0;         // of the whole run's work, 0..1
  double seconds_of_tape = 0;  // the whole run's length, for deciding whether to show it
};

// Called on the thread that called Extractor::Run, never two at a time.
class EventSink {
 public:
  EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;
  virtual ~EventSink() = default;

  virtual void OnProgress(const Progress& /*progress*/) {}
  // A note on a tape that does not stop it (a header that disagrees with the file, a
  // plug-in that gave up); the text names the tape.
  virtual void OnWarning(std::size_t /*tape*/, const std::string& /*text*/) {}
  // One file, in tape order, its bytes still in hand.
  virtual void OnFile(const TapeResult& /*tape*/, FoundFile& /*file*/) {}
  // A sink that takes the files of a live tape (TapeInput::live) as soon as they are final
  // (see live_release.h), while the tape still plays, says so here. Those files reach
  // OnLiveFile, in tape order among themselves, and not OnFile; the rest of the tape's
  // files follow through OnFile once it has ended.
  [[nodiscard]] virtual bool TakesLiveFiles() const { return false; }
  virtual void OnLiveFile(std::size_t /*tape*/, const std::string& /*label*/, FoundFile& /*file*/) {
  }
  // A tape is done with: after its files. `result.files` is empty by then when the sink
  // moved them out in OnFile.
  virtual void OnTapeDone(const TapeResult& /*result*/) {}
};

class Extractor {
 public:
  Extractor(PluginLanes& lanes, ExtractOptions options);

  // Works through the tapes and tells the sink. Returns when every tape is done, or when
  // `cancel` is set and the tapes being worked on have wound down: the files they found so
  // far still reach the sink, with their tape marked cancelled.
  void Run(std::span<const TapeInput> tapes, EventSink& sink, const Cancellation& cancel);

  // One tape, on this thread, without a sink: tests, fuzzers and benchmarks.
  TapeResult ExtractOne(const TapeInput& tape, const Cancellation& cancel);

 private:
  struct Work;
  TapeResult Process(const TapeInput& input, std::size_t index, Work& work,
                     const Cancellation& cancel, PluginLanes::Lane* own_lane,
                     bool release_live = false);

  PluginLanes& m_lanes;
  ExtractOptions m_options;
};

}  // namespace nastro::core
