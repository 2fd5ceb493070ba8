#include "startup.h"

#include <fmt/format.h>

#include <csignal>
#include <system_error>

#include "plugin_catalog.h"
#include "staging_registry.h"

namespace nastro::cli {
namespace {

core::Cancellation g_cancellation;
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal) {
  if (g_signalled.exchange(true, std::memory_order_relaxed)) {
    // The second signal: a user who insists gets out at once, leaving nothing behind.
    StagingRegistry::RemoveAllFromSignalHandler();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  g_cancellation.Cancel();
}

}  // namespace

std::string PluginPlace::NotFoundMessage() const {
  std::string looked;
  for (const auto& place : places) {
    if (!looked.empty()) looked += ", ";
    looked += place.string();
  }
  return fmt::format("no plug-ins found: looked in {}", looked);
}

std::filesystem::path ResolveUserPath(const std::filesystem::path& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) {
    // The working directory was removed under us: a relative path means nothing, and must
    // not come to mean the plug-ins' folder once the command has moved there.
    throw std::runtime_error(path.string() + ": cannot find where this is (" + error.message() +
                             "; was the current folder removed?)");
  }
  // Through the filesystem, not as text: "link/.." is the folder above the link's target.
  auto resolved = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

std::filesystem::path ResolveOutputPath(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // "out/", "." and ".." name a folder, not a file that could be a link.
  if (name.empty() || name == "." || name == "..") return ResolveUserPath(path);
  const std::filesystem::path folder = path.parent_path();
  return ResolveUserPath(folder.empty() ? std::filesystem::path(".") : folder) / name;
}

PluginPlace EnterPluginRoot(const std::optional<std::filesystem::path>& explicit_dir) {
  const PluginSearch search = PluginSearchFromEnvironment(explicit_dir);
  PluginPlace place{PluginSearchPlaces(search), FindPluginRoot(search)};
  if (place.root) {
    std::error_code error;
    std::filesystem::current_path(*place.root, error);
    if (error) place.root.reset();
  }
  return place;
}

extern "C" void OnSignalCleanUpAndDie(int signal) {
  StagingRegistry::RemoveAllFromSignalHandler();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallCleanupHandler() {
  struct sigaction action {};
  action.sa_handler = &OnSignalCleanUpAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal : k_stop_signals) sigaction(signal, &action, nullptr);
}

core::Cancellation& RunCancellation() {
  return g_cancellation;
}

bool InterruptSignalled() {
  return g_signalled.load(std::memory_order_relaxed);
}

const std::atomic<bool>& InterruptFlag() {
  return g_signalled;
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : k_stop_signals) sigaction(signal, &action, nullptr);
  // A reader that went away (`nastro extract ... | head`) must not kill the run half-way
  // through writing files; the lost report shows up as a write error instead.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace nastro::cli
