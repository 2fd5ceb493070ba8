#include "plugin_lanes.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "staging_registry.h"

namespace nastro::core {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view k_sibling_folder = "plugins";
constexpr std::string_view k_sibling_file = "tl_maple.so";

// A plug-in whose files come after a loader or boot in
// another format reads it through its sibling, loaded by a relative path.
bool LoadsSibling(const PluginChoice& choice) {
  return choice.info != nullptr && !choice.info->loader_format.empty();
}

// Whether this system lets a thread have a working directory of its own. Asked on a
// throwaway thread, so the caller's own is left alone.
bool ThreadsMayHaveOwnDirectory() {
  bool allowed = false;
  std::thread probe([&allowed] { allowed = unshare(CLONE_FS) == 0; });
  probe.join();
  return allowed;
}

fs::path MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nastro-plugins-XXXXXX";
  const SignalsHeld held;
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a folder for plug-ins");
  }
  // Removed by a signal that ends the process at once, too.
  StagingRegistry::AddFolder(pattern);
  return pattern;
}

}  // namespace

PluginLanes::PluginLanes(fs::path plugin_root, std::vector<PluginChoice> plugins,
                         std::size_t max_lanes, LaneIsolation isolation)
    : m_root(std::move(plugin_root)),
      m_plugins(std::move(plugins)),
      m_max_lanes(std::max<std::size_t>(1, max_lanes)) {
  if (isolation == LaneIsolation::Automatic && ThreadsMayHaveOwnDirectory()) {
    try {
      m_copies = MakeTemporaryFolder();
      m_lanes.push_back(MakeIsolatedLane(0));
      m_isolated = true;
    } catch (const std::exception&) {
      std::error_code ignored;
      if (!m_copies.empty()) {
        fs::remove_all(m_copies, ignored);
        StagingRegistry::Remove(m_copies);
      }
      m_copies.clear();
      m_lanes.clear();
    }
  }
  if (!m_isolated) {
    m_max_lanes = 1;
    m_lanes.push_back(MakeSharedLane());
  }
  m_idle.push_back(m_lanes.front().get());
}

PluginLanes::~PluginLanes() {
  m_idle.clear();
  m_lanes.clear();  // unloads every copy before its folder goes
  if (!m_copies.empty()) {
    std::error_code ignored;
    fs::remove_all(m_copies, ignored);
    StagingRegistry::Remove(m_copies);
  }
}

std::unique_ptr<PluginLanes::Lane> PluginLanes::MakeIsolatedLane(std::size_t number) {
  auto lane = std::make_unique<Lane>();
  lane->working_directory = m_copies / ("lane-" + std::to_string(number));
  fs::create_directories(lane->working_directory / k_sibling_folder);
  // tl_alder's sibling, apart from everything the host loads itself.
  const fs::path sibling = m_root / k_sibling_folder / k_sibling_file;
  if (fs::exists(sibling)) {
    fs::copy_file(sibling, lane->working_directory / k_sibling_folder / k_sibling_file);
  }
  for (const PluginChoice& choice : m_plugins) {
    const fs::path copy = lane->working_directory / choice.file;
    fs::copy_file(choice.path, copy);
    lane->instances.push_back(PassInstance{&choice, PluginLibrary(copy), LoadsSibling(choice)});
    lane->groups.push_back({lane->instances.size() - 1});
  }
  return lane;
}

std::unique_ptr<PluginLanes::Lane> PluginLanes::MakeSharedLane() {
  auto lane = std::make_unique<Lane>();
  std::vector<std::size_t> sharing_sibling;
  for (const PluginChoice& choice : m_plugins) {
    lane->instances.push_back(
        PassInstance{&choice, PluginLibrary(choice.path), LoadsSibling(choice)});
    const std::size_t index = lane->instances.size() - 1;
    // The siblings' module is the very one the host runs as "standard".
    if (LoadsSibling(choice) || choice.file == k_sibling_file) {
      sharing_sibling.push_back(index);
    } else {
      lane->groups.push_back({index});
    }
  }
  if (!sharing_sibling.empty()) lane->groups.push_back(sharing_sibling);
  return lane;
}

std::mutex& PluginLanes::SiblingLoads() {
  static std::mutex mutex;
  return mutex;
}

PluginLanes::Lane& PluginLanes::Acquire() {
  std::unique_lock lock(m_mutex);
  if (m_idle.empty() && m_lanes.size() < m_max_lanes) {
    try {
      m_lanes.push_back(MakeIsolatedLane(m_lanes.size()));
      return *m_lanes.back();
    } catch (const std::exception&) {
      // No room for more copies: the tape waits for a lane that exists.
      m_max_lanes = m_lanes.size();
    }
  }
  m_freed.wait(lock, [this] { return !m_idle.empty(); });
  Lane* lane = m_idle.back();
  m_idle.pop_back();
  return *lane;
}

void PluginLanes::Release(Lane& lane) {
  {
    std::lock_guard lock(m_mutex);
    m_idle.push_back(&lane);
  }
  m_freed.notify_one();
}

void PluginLanes::EnterPassThread(const Lane& lane) {
  if (lane.working_directory.empty()) return;
  if (unshare(CLONE_FS) != 0 || chdir(lane.working_directory.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot give a plug-in thread its own folder");
  }
}

}  // namespace nastro::core
