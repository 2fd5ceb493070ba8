#include "startup.h"

#include <fmt/format.h>

#include <csignal>
#include <system_error>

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
  std::string looked;
  for (const auto& place : places) {
    if (!looked.empty()) looked += ", ";
    looked += place.string();
  }
  return fmt::format("no plug-ins found: looked in {}", looked);
}

std::filesystem::path ResolveUserPath(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal();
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

const std::atomic<bool>& InterruptFlag() {
  return g_interrupted;
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace nastro::cli
