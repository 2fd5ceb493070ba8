#include "extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "file_positions.h"
#include "guessed_pulses.h"
#include "live_release.h"
#include "opened_tape.h"
#include "pulse_store.h"
#include "scaled_pulse_source.h"
#include "speed_calibration.h"

namespace nastro::core {
namespace {

constexpr auto k_progress_interval = std::chrono::milliseconds(100);
// Tapes shorter than this (as the reader estimates before decoding) have their passes run
// one after another on the worker's own thread.
constexpr double k_inline_pass_seconds = 60;
// A tape whose files hold more bytes than this keeps them in its spool until they are
// handed over, one at a time.
constexpr std::size_t k_stash_bytes = std::size_t{256} << 10;
// How often a live tape's files are looked at, to hand over those that have become final.
constexpr auto k_release_interval = std::chrono::milliseconds(50);

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unexpected error";
  }
}

// An error's message with the tape's label in it, once.
std::string NamingTheTape(const std::string& label, const std::string& message) {
  return message.find(label) == std::string::npos ? label + ": " + message : message;
}

using Warn = std::function<void(std::string)>;

void WarnAboutScan(const ScanResult& scan, const PluginChoice& plugin, const std::string& label,
                   const Warn& warn) {
  if (scan.stalled) {
    warn(label + ": " + plugin.format + " stopped searching without reading the tape");
    for (const ReportLine& line : scan.stray_reports) {
      warn(label + ": " + plugin.format + ": " + line.text);
    }
  }
}

// A pass's pulses that end where they stop being readable (the spool's disk filled, say),
// as they end at Ctrl-C: the pass keeps the files it read before, and the error is kept
// for the tape's report instead of taking those files with it.
class EndAtError final : public PulseSource {
 public:
  explicit EndAtError(PulseSource& inner) : m_inner(inner) {}

  std::size_t Read(std::span<int32_t> out) override {
    if (m_error) return 0;
    try {
      return m_inner.Read(out);
    } catch (...) {
      m_error = std::current_exception();
      return 0;
    }
  }
  [[nodiscard]] std::optional<double> SecondsRead() const override { return m_inner.SecondsRead(); }
  [[nodiscard]] std::exception_ptr error() const { return m_error; }

 private:
  PulseSource& m_inner;
  std::exception_ptr m_error;
};

// Moves a file's bytes to the store's spool. Where the spool has no room they stay in
// memory, which is still correct.
void SetAside(PulseStore& store, FoundFile& file) {
  try {
    const PulseStore::Stash stash = store.StashBytes(file.data);
    file.set_aside = FoundFile::SetAside{stash.offset, stash.size};
  } catch (const std::exception&) {
    // StashBytes leaves the bytes where they were.
  }
}

// Brings a file's bytes back from the spool. Throws TapeError.
void TakeBack(const PulseStore& store, FoundFile& file) {
  file.data = store.UnstashBytes({file.set_aside->offset, file.set_aside->size});
  file.set_aside.reset();
}

}  // namespace

// What the tapes in flight share with the thread that reports on them.
struct Extractor::Work {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::size_t, TapeResult> done;  // finished, not yet reported
  std::deque<std::pair<std::size_t, std::string>> warnings;
  std::deque<std::pair<std::size_t, FoundFile>> live;  // a live tape's final files
  // Tapes being worked on: seconds of tape worked through so far (decoding and every
  // pass count alike), out of how many.
  struct Flight {
    std::shared_ptr<std::atomic<double>> done;
    double total_work = 0;
    double seconds_of_tape = 0;
  };
  std::map<std::size_t, Flight> in_flight;
  std::size_t workers_running = 0;

  void Live(std::size_t tape, FoundFile file) {
    {
      std::lock_guard lock(mutex);
      live.emplace_back(tape, std::move(file));
    }
    changed.notify_all();
  }

  void Warn(std::size_t tape, std::string text) {
    {
      std::lock_guard lock(mutex);
      warnings.emplace_back(tape, std::move(text));
    }
    changed.notify_all();
  }
};

Extractor::Extractor(PluginLanes& lanes, ExtractOptions options)
    : m_lanes(lanes), m_options(options) {
  if (m_options.jobs == 0) m_options.jobs = std::max(1U, std::thread::hardware_concurrency());
}

TapeResult Extractor::ExtractOne(const TapeInput& tape, const Cancellation& cancel) {
  Work work;
  return Process(tape, 0, work, cancel, nullptr);
}

TapeResult Extractor::Process(const TapeInput& input, std::size_t index, Work& work,
                              const Cancellation& cancel, PluginLanes::Lane* own_lane,
                              bool release_live) {
  TapeResult result;
  result.index = index;
  result.label = input.label;

  std::optional<OpenedTape> opened;
  try {
    opened.emplace(input, m_options.audio, &cancel.flag());
  } catch (const std::exception& error) {
    result.error = error.what();
    return result;
  }
  const TapeInfo& tape_info = opened->info();
  const Warn warn = [&work, index](std::string text) { work.Warn(index, std::move(text)); };
  result.info = tape_info;
  for (const std::string& warning : tape_info.warnings) {
    work.Warn(index, opened->InTermsOfLabel(warning));
  }

  auto progress = std::make_shared<std::atomic<double>>(0.0);
  {
    std::lock_guard lock(work.mutex);
    const double seconds = tape_info.duration_seconds;
    work.in_flight[index] = {progress, seconds * static_cast<double>(1 + m_lanes.plugins().size()),
                             seconds};
  }
  const auto add_progress = [progress](double seconds) {
    double seen = progress->load(std::memory_order_relaxed);
    while (!progress->compare_exchange_weak(seen, seen + seconds, std::memory_order_relaxed)) {
    }
  };

  // A worker of Run keeps a lane and has entered it on its own thread; anyone else borrows
  // one, and runs its passes on threads of their own.
  PluginLanes::Lane& lane = own_lane != nullptr ? *own_lane : m_lanes.Acquire();
  // A short tape is over before threads would pay for themselves: its passes run here, one
  // after another, once it is decoded.
  // A live tape's length is not known, and its passes follow it as it plays.
  const bool inline_passes =
      own_lane != nullptr && !opened->live() && tape_info.duration_seconds < k_inline_pass_seconds;
  auto shared_store = std::make_shared<PulseStore>();
  PulseStore& store = *shared_store;
  const std::atomic<bool>* stop = &cancel.flag();

  struct PassOutcome {
    ScanResult scan;
    std::exception_ptr error;
  };
  // Each instance's pass as recorded (or at the fixed factor), and, under automatic speed,
  // a second pass at the calibrated factor where that differs.
  const std::size_t count = lane.instances.size();
  std::vector<PassOutcome> outcomes(2 * count);
  // A pass's speed map; none for a pass that does not run.
  std::vector<std::optional<SpeedMap>> speeds(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    speeds[i] = SpeedMap{{0, m_options.speed.automatic ? 1.0 : m_options.speed.factor}};
  }

  // Bytes of the files the passes have found so far. A worker's tape reports its files
  // only once it is done, so past k_stash_bytes each file waits in the spool as soon as it
  // is read.
  std::atomic<std::size_t> bytes_found = 0;
  const auto set_aside_when_many = [&](FoundFile& file) {
    if (bytes_found.fetch_add(file.data.size()) + file.data.size() > k_stash_bytes) {
      SetAside(store, file);
    }
  };

  // The files of a live tape that are final before it ends go out as they become so.
  std::optional<LiveRelease> release;
  if (release_live && opened->live()) {
    std::vector<const PluginChoice*> choices;
    for (const PassInstance& instance : lane.instances) choices.push_back(instance.choice);
    release.emplace(std::move(choices), store, input.label,
                    [&work, index](FoundFile file) { work.Live(index, std::move(file)); });
  }

  const auto run_pass = [&](std::size_t pass) {
    if (!speeds[pass]) return;
    const PassInstance& instance = lane.instances[pass % count];
    PassOutcome& outcome = outcomes[pass];
    LiveRelease* const releasing = release && pass < count ? &*release : nullptr;
    try {
      std::unique_lock<std::mutex> sibling_loads;
      if (instance.loads_sibling) sibling_loads = std::unique_lock(PluginLanes::SiblingLoads());
      auto store_cursor = store.OpenCursor(stop);
      EndAtError cursor(*store_cursor);
      double last = 0;
      ObservedPulseSource observed(cursor, [&](double units) {
        const double seconds = HostUnitsToSeconds(units);
        add_progress(seconds - last);
        last = seconds;
        if (releasing != nullptr) releasing->OnProgress(pass, seconds);
        return !cancel.cancelled();
      });
      ScanOptions options;
      options.speed_map = *speeds[pass];
      options.interrupt = stop;
      options.on_file = [&, releasing, pass](FoundFile& file) {
        if (releasing != nullptr) releasing->OnFile(pass, file);
        if (own_lane != nullptr) set_aside_when_many(file);
      };
      outcome.scan = ScanTape(instance.library, instance.choice->format, observed, options);
      outcome.error = cursor.error();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    if (releasing != nullptr) releasing->OnPassEnd(pass);
  };

  const auto run_passes = [&](std::size_t first_pass) {
    std::vector<std::jthread> threads;
    for (const std::vector<std::size_t>& group : lane.groups) {
      threads.emplace_back([&, group, first_pass] {
        try {
          PluginLanes::EnterPassThread(lane);
        } catch (...) {
          for (const std::size_t i : group)
            outcomes[first_pass + i].error = std::current_exception();
          return;
        }
        for (const std::size_t i : group) run_pass(first_pass + i);
      });
    }
    return threads;
  };

  std::exception_ptr read_error;
  std::vector<uint64_t> leaders;      // once the store is filled
  std::vector<StretchReading> heard;  // what the calibration read each stretch as
  {
    const std::unique_ptr<PulseSource> pulses = opened->OpenPulses();
    double decoded = 0;
    ObservedPulseSource observed(*pulses, [&](double units) {
      const double seconds = HostUnitsToSeconds(units);
      add_progress(seconds - decoded);
      decoded = seconds;
      return true;
    });
    std::vector<std::jthread> passes;
    // The passes as recorded follow the decoding as it goes; calibrated ones need the whole
    // tape's pulses first.
    if (!inline_passes) passes = run_passes(0);
    std::jthread releasing;
    if (release) {
      releasing = std::jthread([&release](const std::stop_token& done) {
        while (!done.stop_requested()) {
          std::this_thread::sleep_for(k_release_interval);
          release->ReleaseFinal();
        }
      });
    }
    try {
      store.Fill(observed, stop, opened->live());
    } catch (...) {
      read_error = std::current_exception();
    }
    if (const std::optional<std::string> problem = pulses->EndProblem()) {
      warn(input.label + ": " + *problem);
    }
    if (inline_passes) {
      for (std::size_t pass = 0; pass < count; ++pass) run_pass(pass);
    } else {
      for (std::jthread& thread : passes) thread.join();
      passes.clear();
    }
    if (releasing.joinable()) {
      releasing.request_stop();
      releasing.join();
    }
    leaders = store.LeaderStarts();
    for (std::size_t i = 0; i < count; ++i) {
      PlaceFiles(outcomes[i].scan.files, *lane.instances[i].choice, leaders, store);
    }

    bool calibrated = false;
    if (m_options.speed.automatic && !read_error) {
      std::vector<const FoundFile*> verified;
      for (std::size_t i = 0; i < count; ++i) {
        for (const FoundFile& file : outcomes[i].scan.files) {
          if (file.status == FileStatus::Ok) verified.push_back(&file);
        }
      }
      std::vector<StretchHistogram> stretches = TapeStretches(store, leaders, verified);
      try {
        MeasureStretches(store, stretches, stop);
      } catch (...) {
        // The spool could not be read back: the passes as recorded stand alone.
        read_error = std::current_exception();
        stretches.clear();
      }
      heard = ReadStretches(stretches);
      for (std::size_t i = 0; i < count && !read_error; ++i) {
        const FormatInfo* format = lane.instances[i].choice->info;
        if (format == nullptr) continue;
        SpeedMap map = CalibrateSpeed(stretches, store.histogram(), *format);
        if (!map.empty()) {
          speeds[count + i] = std::move(map);
          calibrated = true;
        }
      }
    }
    if (inline_passes) {
      for (std::size_t pass = count; pass < 2 * count; ++pass) run_pass(pass);
    } else if (calibrated) {
      passes = run_passes(count);
    }
  }  // joins the passes
  if (own_lane == nullptr) m_lanes.Release(lane);

  result.duration_seconds = store.duration_seconds();
  result.pulses = store.pulse_count();
  if (read_error) {
    result.error = NamingTheTape(input.label, opened->InTermsOfLabel(ErrorText(read_error)));
  }
  for (std::size_t pass = 0; pass < outcomes.size(); ++pass) {
    PassOutcome& outcome = outcomes[pass];
    const PluginChoice& choice = *lane.instances[pass % count].choice;
    if (outcome.error && !result.error) {
      result.error = NamingTheTape(input.label, opened->InTermsOfLabel(ErrorText(outcome.error)));
    }
    WarnAboutScan(outcome.scan, choice, input.label, warn);
    if (outcome.scan.hit_file_limit && !result.error) {
      // Not silently: the tape was not read to its end for this format.
      result.error = input.label + ": " + choice.format + " found " +
                     std::to_string(outcome.scan.files.size()) +
                     " files and stopped there (is the tape noise to this format?)";
    }
    if (pass >= count) PlaceFiles(outcome.scan.files, choice, leaders, store);
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<FoundFile> merged = MergeSpeedPasses(
        {std::move(outcomes[i].scan.files), std::move(outcomes[count + i].scan.files)}, heard);
    for (FoundFile& file : merged) result.files.push_back(std::move(file));
  }
  result.misdetections = ResolveClaims(result.files, leaders, heard);
  for (std::string& warning : DoubtGuessedFiles(result.files, store, input.label)) {
    warn(std::move(warning));
  }
  // The boot files IdentifyLoader looks at come back from the spool (they are small).
  std::size_t boot_candidates = 0;
  for (FoundFile& file : result.files) {
    if (file.format != k_boot_format) continue;
    if (++boot_candidates > k_boot_files_looked_at) break;
    if (file.set_aside) TakeBack(store, file);
  }
  result.loader = IdentifyLoader(result.files);
  // A boot whose loader's files were found is named as their loader, as a chiocciola
  // tape's loader is.
  if (result.loader && !result.loader->only_boot) {
    FoundFile& boot = result.files[result.loader->boot_file];
    if (boot.role.empty()) boot.role = "loader";
  }
  if (release) {
    // Those handed over already are not told again.
    std::erase_if(result.files, [&](const FoundFile& file) { return release->Released(file); });
    result.live_files = release->released_count();
  }
  result.store = shared_store;
  // A long tape's files wait for their turn in the spool, not in memory; so far the spool
  // holds those found after the first k_stash_bytes.
  std::size_t file_bytes = 0;
  for (const FoundFile& file : result.files) file_bytes += file.bytes_read();
  if (own_lane != nullptr && file_bytes > k_stash_bytes) {
    for (FoundFile& file : result.files) {
      if (!file.set_aside) SetAside(store, file);
    }
  }
  result.cancelled = cancel.cancelled();
  return result;
}

}  // namespace nastro::core

namespace nastro::core {

void Extractor::Run(std::span<const TapeInput> tapes, EventSink& sink, const Cancellation& cancel) {
  Work work;
  std::size_t next = 0;
  const std::size_t workers = std::min({m_options.jobs, tapes.size(), m_lanes.max_lanes()});
  work.workers_running = workers;
  const auto worker = [&] {
    PluginLanes::Lane& lane = m_lanes.Acquire();
    bool entered = true;
    try {
      PluginLanes::EnterPassThread(lane);
    } catch (const std::exception&) {
      entered = false;  // its tapes' passes run on threads that enter the lane themselves
    }
    for (;;) {
      std::size_t index = 0;
      {
        // Finished tapes wait for those before them to be reported; a slow tape must not
        // let the rest pile up behind it.
        std::unique_lock lock(work.mutex);
        work.changed.wait(lock, [&] {
          return work.done.size() < 2 * workers || cancel.cancelled() || next == tapes.size();
        });
        if (next == tapes.size() || cancel.cancelled()) break;
        index = next++;
      }
      TapeResult result = Process(tapes[index], index, work, cancel, entered ? &lane : nullptr,
                                  sink.TakesLiveFiles());
      {
        std::lock_guard lock(work.mutex);
        work.in_flight.erase(index);
        work.done.emplace(index, std::move(result));
      }
      work.changed.notify_all();
    }
    m_lanes.Release(lane);
    {
      std::lock_guard lock(work.mutex);
      --work.workers_running;
    }
    work.changed.notify_all();
  };
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(worker);

  // Report in the order the tapes were given, as each one's turn comes.
  std::size_t reported = 0;
  std::unique_lock lock(work.mutex);
  for (;;) {
    while (!work.warnings.empty()) {
      auto [tape, text] = std::move(work.warnings.front());
      work.warnings.pop_front();
      lock.unlock();
      sink.OnWarning(tape, text);
      lock.lock();
    }
    // A live tape's final files, once it is that tape's turn.
    for (auto live = work.live.begin(); live != work.live.end();) {
      if (live->first != reported) {
        ++live;
        continue;
      }
      FoundFile file = std::move(live->second);
      live = work.live.erase(live);
      lock.unlock();
      sink.OnLiveFile(reported, tapes[reported].label, file);
      lock.lock();
      live = work.live.begin();
    }
    const auto found = work.done.find(reported);
    if (found != work.done.end()) {
      TapeResult result = std::move(found->second);
      work.done.erase(found);
      ++reported;
      work.changed.notify_all();
      lock.unlock();
      for (std::size_t i = 0; i < result.files.size(); ++i) {
        FoundFile& file = result.files[i];
        if (file.set_aside) TakeBack(*result.store, file);
        sink.OnFile(result, file);
        std::vector<uint8_t>().swap(file.data);
      }
      sink.OnTapeDone(result);
      result = TapeResult{};
      lock.lock();
      continue;
    }
    // Done: every tape reported, or the workers have stopped (cancelled) and every tape
    // they started has been reported.
    if (reported == tapes.size() || (work.workers_running == 0 && work.done.empty())) break;

    Progress progress;
    progress.tapes_total = tapes.size();
    progress.tapes_done = reported + work.done.size();
    auto done = static_cast<double>(progress.tapes_done);
    for (const auto& [tape, flight] : work.in_flight) {
      progress.current = tapes[tape].label;
      progress.seconds_of_tape = std::max(progress.seconds_of_tape, flight.seconds_of_tape);
      if (flight.total_work > 0) {
        done += std::min(1.0, flight.done->load(std::memory_order_relaxed) / flight.total_work);
      }
    }
    progress.fraction = tapes.empty() ? 1.0 : done / static_cast<double>(tapes.size());
    lock.unlock();
    sink.OnProgress(progress);
    lock.lock();
    work.changed.wait_for(lock, k_progress_interval);
  }
}

}  // namespace nastro::core
