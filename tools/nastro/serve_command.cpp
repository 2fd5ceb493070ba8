/*
 * Serves the browser interface. It checks that plug-ins exist, binds a loopback port, prints the
 * URL, optionally opens a browser, and runs the server's Listen on its own thread. The main thread
 * checks every 100 ms for a stop signal or for Listen having returned, then stops the server and
 * joins the thread. Which of the two ended the wait decides the exit code.
 */
#include "serve_command.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "error_report.h"
#include "exit_codes.h"
#include "plugin_catalog.h"
#include "run_settings.h"
#include "web_server.h"

namespace nastro::cli {
namespace {

constexpr auto k_interrupt_poll = std::chrono::milliseconds(100);

// The desktop's browser, without waiting for it; a failure only earns a note.
void OpenInBrowser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  // posix_spawnp takes non-const char pointers, so the strings are copied into buffers that can be
  // written and that live through the call.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // The program is looked up on PATH, and any spawn failure is reported as a missing xdg-open.
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    fmt::print(stderr, "nastro: cannot open a browser (no xdg-open); open {} yourself\n", url);
    return;
  }
  // Reaped on a thread so that the browser launcher never lingers as a zombie.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
}

}  // namespace

int RunServe(const ServeOptions& options, const PluginPlace& place) {
  if (!place.root) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }
  const std::vector<core::PluginChoice> plugins = serve::ChoicesFor(ListPlugins(*place.root));
  if (plugins.empty()) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }
  // A browser that goes away mid-answer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  serve::WebServer server(*place.root, plugins);
  int port = 0;
  try {
    // Port 0 lets Bind choose a port. The port it returns is the one actually bound and goes into
    // the URL.
    port = server.Bind(options.port);
  } catch (const std::exception& error) {
    Error(error.what());
    return k_exit_bad_input;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}/", port);
  fmt::print("nastro: serving {} (Ctrl-C to stop)\n", url);
  // Flushed so that a pipe reading standard output sees the URL while the server runs.
  std::fflush(stdout);
  if (options.open) OpenInBrowser(url);

  std::atomic<bool> ended{false};
  std::jthread listener([&server, &ended] {
    server.Listen();
    // Listen returning sets the flag that ends the wait below even when no signal came.
    ended.store(true);
  });
  while (!InterruptFlag().load(std::memory_order_relaxed) && !ended.load()) {
    std::this_thread::sleep_for(k_interrupt_poll);
  }
  // Stop comes before join, since Listen is what the thread waits in and join waits for the
  // thread.
  server.Stop();
  listener.join();
  // Reaching here without a signal means the server ended on its own, which counts as a failure.
  if (!InterruptFlag().load(std::memory_order_relaxed)) {
    fmt::print(stderr, "nastro: the server stopped answering on {}\n", url);
    return k_exit_bad_input;
  }
  fmt::print(stderr, "nastro: stopped\n");
  return k_exit_ok;
}

}  // namespace nastro::cli
