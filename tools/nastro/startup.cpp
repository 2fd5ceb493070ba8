#include "startup.h"

#include <csignal>
#include <system_error>

#include <fmt/format.h>

#include "plugin_catalog.h"

namespace nastro::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnInterrupt(int) {
  g_interrupted.store(true, std::memory_order_relaxed);
  // The second Ctrl-C takes the default action: a user who insists gets out at once.
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

std::string PluginPlace::NotFoundMessage() const {
  std::string places;
  for (const auto& place : PluginSearchPlaces(executable_dir)) {
    if (!places.empty()) places += ", ";
    places += (place / "plugins").lexically_normal().string();
  }
  return fmt::format("no plug-ins found: looked in {}", places);
}

std::filesystem::path ResolveUserPath(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal();
}

PluginPlace EnterPluginRoot() {
  PluginPlace place{ExecutableDirectory(), std::nullopt};
  place.root = FindPluginRoot(place.executable_dir);
  if (place.root) {
    std::error_code error;
    std::filesystem::current_path(*place.root, error);
    if (error) place.root.reset();
  }
  return place;
}

const std::atomic<bool>& InterruptFlag() { return g_interrupted; }

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace nastro::cli
