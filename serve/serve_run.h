// One run of the page: the tapes of one upload, decoded by the extraction core on a thread
// of the run's own, with what it finds kept for the page to show and download.
//
// Each run loads its own plug-in lanes (private copies of the libraries), so runs from
// several tabs go side by side. Where copies cannot be had the lanes are the installed
// libraries, which two runs must never drive at once: such runs take turns on
// `shared_plugins`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cancellation.h"
#include "event_log.h"
#include "extractor.h"
#include "run_names.h"
#include "run_settings.h"
#include "upload_budget.h"

namespace nastro::serve {

struct UploadedTape {
  std::string label;  // the file name the browser gave: a label, never a path
  std::vector<uint8_t> bytes;
};

struct Download {
  std::string name;  // safe as a file name
  std::string bytes;
};

class ServeRun {
 public:
  ServeRun(std::string id, std::filesystem::path plugin_root, RunSettings settings,
           std::vector<UploadedTape> tapes, std::mutex& shared_plugins);
  // Cancels the run and waits for it to wind down.
  ~ServeRun();
  ServeRun(const ServeRun&) = delete;
  ServeRun& operator=(const ServeRun&) = delete;

  void Start();
  void Cancel() { m_cancel.Cancel(); }
  // What the upload counted against the server's memory for uploads: given back once the
  // run has done with its tapes. Before Start().
  void HoldWhileWorking(std::shared_ptr<UploadBudget::Hold> hold) { m_upload = std::move(hold); }

  [[nodiscard]] const std::string& id() const { return m_id; }
  [[nodiscard]] const EventLog& events() const { return m_events; }
  [[nodiscard]] bool finished() const { return m_finished.load(); }
  // When the run finished; meaningful once finished().
  [[nodiscard]] std::chrono::steady_clock::time_point finished_at() const;

  // File `index` of the run as a .prg (load address, then the bytes), under the name
  // `nastro extract` gives it; nullopt when there is no such file (yet).
  [[nodiscard]] std::optional<Download> Program(std::size_t index) const;
  // Every file found so far in one ZIP, laid out as `nastro extract` writes the same tapes:
  // a folder per tape when there are several. nullopt when there are none.
  [[nodiscard]] std::optional<Download> Zip() const;

 private:
  class Sink;
  struct KeptFile {
    FoundFile file;
    std::size_t tape = 0;
    std::string name;  // the file's name
    std::string path;  // in the ZIP: the tape's folder, if any, and the name
  };

  void Work();

  std::string m_id;
  std::filesystem::path m_plugin_root;
  RunSettings m_settings;
  std::vector<core::TapeInput> m_inputs;         // released once the run is over
  std::shared_ptr<UploadBudget::Hold> m_upload;  // released with m_inputs
  std::mutex& m_shared_plugins;
  core::Cancellation m_cancel;
  EventLog m_events;

  mutable std::mutex m_files_mutex;
  std::vector<KeptFile> m_files;
  core::RunNames m_names;
  std::vector<std::size_t> m_found;  // files so far, per tape

  std::atomic<bool> m_finished{false};
  std::atomic<std::chrono::steady_clock::time_point> m_finished_at{};
  std::jthread m_thread;  // last: joined before the members it uses go
};

}  // namespace nastro::serve
