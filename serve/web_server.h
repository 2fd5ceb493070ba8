// The local web server behind `nastro serve`: the page, uploads of tapes, their progress
// as server-sent events, and the files found, one by one or as a ZIP.
//
// It listens on 127.0.0.1 only. Every request must name that address or localhost, with
// the port, as its Host; every request that changes anything must come from the page
// itself, by its Origin (request_guard.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "plugin_lanes.h"
#include "request_guard.h"
#include "run_registry.h"

namespace nastro::serve {

struct ServerLimits {
  // One upload at most; also the most that all uploads together hold at once, from their
  // first byte until their run has finished with them.
  std::size_t max_upload_bytes = k_max_upload_bytes;
  std::size_t max_tapes_per_upload = 64;
  // Uploads arriving at once, each on a thread until its last byte.
  std::size_t max_arriving_uploads = 8;
  // The whole of one request, answer included (an event stream aside), whatever pace the
  // client keeps.
  std::chrono::milliseconds request_deadline{std::chrono::minutes(1)};
  RegistryLimits runs;
};

class WebServer {
 public:
  WebServer(std::filesystem::path plugin_root, std::vector<core::PluginChoice> plugins,
            ServerLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port, or a free port for 0, and returns the port. Throws
  // std::runtime_error when the port cannot be had.
  int Bind(int port);
  // Answers requests until Stop(); false if the server could not run.
  bool Listen();
  // Cancels every run, ends the event streams and stops listening. Safe from any thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace nastro::serve
