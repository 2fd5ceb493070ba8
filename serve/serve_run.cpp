/*
 * Runs one upload's extraction on a thread of its own and keeps what it finds for the page. Work
 * builds plug-in lanes and an Extractor, and the nested Sink turns the extractor's callbacks into
 * event log entries and KeptFile records. m_files_mutex guards the kept files, the names and the
 * per-tape counts, which that thread writes while download handlers read them through Program and
 * Zip. The constructor posts the "start" event, Start launches Work, and the destructor cancels
 * and joins before any member the thread uses is destroyed.
 */
#include "serve_run.h"

#include <algorithm>
#include <exception>
#include <set>

#include "file_status.h"
#include "pulse_histogram.h"
#include "tape_file.h"
#include "tape_report.h"
#include "zip_writer.h"

namespace nastro::serve {
namespace {

// Tapes of one run worked on at once. Each takes a thread per plug-in besides its decoder,
// and other tabs' runs share the machine.
constexpr std::size_t k_lanes_per_run = 2;

// The .prg layout: the load address low byte first, then high byte, then the data; a start of
// 0x0801 gives the bytes 0x01, 0x08 ahead of the data.
std::vector<uint8_t> ProgramBytes(const FoundFile& file) {
  std::vector<uint8_t> bytes;
  bytes.reserve(file.data.size() + 2);
  bytes.push_back(static_cast<uint8_t>(file.start & 0xFFU));
  bytes.push_back(static_cast<uint8_t>(file.start >> 8));
  bytes.insert(bytes.end(), file.data.begin(), file.data.end());
  return bytes;
}

// The tapes as `nastro extract` would name them: the browser's file names stand for the
// tape files.
core::RunNames NamesFor(const std::vector<UploadedTape>& tapes) {
  std::vector<std::filesystem::path> files;
  files.reserve(tapes.size());
  // The labels stand in for paths only to derive names; the flag for more than one tape gives each
  // tape its own folder in the ZIP.
  for (const UploadedTape& tape : tapes) files.emplace_back(tape.label);
  return {files, tapes.size() > 1};
}

}  // namespace

class ServeRun::Sink final : public core::EventSink {
 public:
  explicit Sink(ServeRun& run) : m_run(run) {}

  // Progress replaces the previous value rather than being appended as a new event.
  void OnProgress(const core::Progress& progress) override {
    m_run.m_events.SetProgress(Dump({{"fraction", progress.fraction},
                                     {"tapes_done", progress.tapes_done},
                                     {"tapes_total", progress.tapes_total},
                                     {"current", progress.current}}));
  }

  void OnWarning(std::size_t tape, const std::string& text) override {
    m_run.m_events.Append("warning", Dump({{"tape", tape}, {"text", text}}));
  }

  void OnFile(const core::TapeResult& tape, FoundFile& file) override {
    SendHistogram(tape);
    std::lock_guard lock(m_run.m_files_mutex);
    // The tape's counter is bumped under the lock, so the nth file of a tape is named with n (from
    // 1) even when lanes report at the same time.
    std::string name = m_run.m_names.NameFile(tape.index, file, ++m_run.m_found.at(tape.index));
    std::string path = m_run.m_names.PathOf(tape.index, name);
    // The file's position in m_files becomes its run-wide number, the index that Program takes and
    // the page downloads by.
    m_run.m_files.push_back({std::move(file), tape.index, std::move(name), std::move(path)});
  }

  void OnTapeDone(const core::TapeResult& result) override {
    SendHistogram(result);
    std::string json;
    {
      std::lock_guard lock(m_run.m_files_mutex);
      std::vector<ReportedFile> files;
      // `i` is that run-wide number, not the file's number within the tape.
      for (std::size_t i = 0; i < m_run.m_files.size(); ++i) {
        const KeptFile& kept = m_run.m_files[i];
        if (kept.tape == result.index) files.push_back({kept.file, i, kept.name, kept.path});
      }
      // The JSON is built while the lock is held, since ReportedFile refers into m_files, which a
      // concurrent push_back could reallocate; it is appended only after the lock is released.
      json = Dump(TapeJson(result, files));
    }
    m_run.m_events.Append("tape", json);
  }

 private:
  // The tape's pulse histogram, the one `nastro info` shows, from the pulses the extraction
  // decoded: once a tape, before its first file.
  void SendHistogram(const core::TapeResult& tape) {
    // Skipped when the tape has no pulse store; a false `second` from insert means this tape's
    // histogram has already gone out.
    if (tape.store == nullptr || !m_histogram_sent.insert(tape.index).second) return;
    m_run.m_events.Append("histogram", Dump(HistogramJson(tape.index, tape.store->histogram())));
  }

  ServeRun& m_run;
  std::set<std::size_t> m_histogram_sent;
};

ServeRun::ServeRun(std::string id, std::filesystem::path plugin_root, RunSettings settings,
                   std::vector<UploadedTape> tapes, std::mutex& shared_plugins)
    : m_id(std::move(id)),
      m_plugin_root(std::move(plugin_root)),
      m_settings(std::move(settings)),
      m_shared_plugins(shared_plugins),
      m_names(NamesFor(tapes)),
      m_found(tapes.size(), 0) {
  // Each tape's bytes are moved into an in-memory input, so the caller's tapes are left empty; the
  // labels are kept for the "start" event.
  Json labels = Json::array();
  for (UploadedTape& tape : tapes) {
    labels.push_back(tape.label);
    m_inputs.push_back(core::TapeInput::Memory(std::move(tape.bytes), tape.label));
  }
  Json formats = Json::array();
  for (const core::PluginChoice& plugin : m_settings.plugins) formats.push_back(plugin.format);
  m_events.Append(
      "start",
      Dump({{"id", m_id},
            {"tapes", std::move(labels)},
            {"formats", std::move(formats)},
            {"speed", m_settings.speed.automatic ? Json("auto") : Json(m_settings.speed.factor)},
            {"channel", m_settings.channel ? Json(*m_settings.channel) : Json("auto")}}));
}

ServeRun::~ServeRun() {
  // Cancelling first lets a working extractor stop early, so the join that follows does not wait
  // for the whole run.
  m_cancel.Cancel();
  if (m_thread.joinable()) m_thread.join();
}

void ServeRun::Start() {
  // The thread uses `this`, which stays valid because the destructor joins it.
  m_thread = std::jthread([this] { Work(); });
}

std::chrono::steady_clock::time_point ServeRun::finished_at() const {
  return m_finished_at.load();
}

void ServeRun::Work() {
  std::size_t errors = 0;
  try {
    // The lock is taken before the lanes load; isolated lanes drop it at once, otherwise it is
    // held to the end of the try block so runs on the installed libraries take turns.
    std::unique_lock shared(m_shared_plugins);
    core::PluginLanes lanes(m_plugin_root, m_settings.plugins,
                            std::min(k_lanes_per_run, m_inputs.size()));
    if (lanes.isolated()) shared.unlock();

    core::ExtractOptions options;
    options.speed = m_settings.speed;
    options.audio.channel = m_settings.channel;
    options.jobs = k_lanes_per_run;
    core::Extractor extractor(lanes, options);
    Sink sink(*this);
    extractor.Run(m_inputs, sink, m_cancel);
  } catch (const std::exception& error) {
    // Any exception becomes a single "failure" event, and the run still goes on to finish and send
    // "done".
    ++errors;
    m_events.Append("failure", Dump({{"text", error.what()}}));
  }
  // The tapes and the upload's budget hold are given back as soon as decoding ends, even after a
  // failure, before the run's results are summed up.
  m_inputs.clear();
  m_inputs.shrink_to_fit();
  m_upload.reset();

  std::size_t files = 0;
  std::size_t damaged = 0;
  {
    std::lock_guard lock(m_files_mutex);
    files = m_files.size();
    for (const KeptFile& kept : m_files) damaged += IsDamaged(kept.file.status) ? 1U : 0U;
  }
  // Marked finished before "done" goes out, so a client that saw "done" may start the next
  // run at once without meeting this one's running slot.
  m_finished_at.store(std::chrono::steady_clock::now());
  m_finished.store(true);
  // "cancelled" reports whether cancellation was requested, even when the extraction had already
  // completed.
  m_events.Append("done", Dump({{"cancelled", m_cancel.cancelled()},
                                {"files", files},
                                {"damaged", damaged},
                                {"failed", errors != 0}}));
  // Closing the log lets event streams see the end and finish.
  m_events.Close();
}

std::optional<Download> ServeRun::Program(std::size_t index) const {
  std::lock_guard lock(m_files_mutex);
  if (index >= m_files.size()) return std::nullopt;
  const KeptFile& kept = m_files[index];
  // The .prg is rebuilt from the kept file on every download; nothing cached.
  const std::vector<uint8_t> bytes = ProgramBytes(kept.file);
  return Download{kept.name, std::string(bytes.begin(), bytes.end())};
}

std::optional<Download> ServeRun::Zip() const {
  std::lock_guard lock(m_files_mutex);
  if (m_files.empty()) return std::nullopt;
  StoredZip zip;
  for (const KeptFile& kept : m_files) {
    zip.Add(kept.path, ProgramBytes(kept.file));
  }
  // Named after the first 8 hex digits of the run id.
  return Download{"nastro-" + m_id.substr(0, 8) + ".zip", zip.Finish()};
}

}  // namespace nastro::serve
