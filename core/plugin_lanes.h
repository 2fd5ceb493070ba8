// Loaded plug-ins, enough of them to run several passes and several tapes at once.
//
// A plug-in keeps its decoder state at module level, so two passes may run side by side
// only on two separately loaded copies of the library. dlopen hands back the module it
// already has for the same file, so each lane of passes loads its own private copies,
// made in a temporary folder that is removed when the lanes go.
//
// tl_alder is the hard case: it loads its sibling by the relative path
// "plugins/tl_maple.so" inside every search, so which file that is depends on the working
// directory of the thread that calls it. Each lane's folder holds its own
// plugins/tl_maple.so for this, and a pass thread that runs tl_alder first gives itself a
// working directory of its own (unshare(CLONE_FS)) inside its lane's folder. The host's own
// tl_maple for the "standard" format is yet another copy, so nothing that tl_alder's
// sibling touches is shared with any other pass. The loader, though, matches a library by
// the name it was opened under before it looks for the file, so two lanes' tl_alder
// searching at once would both get the first one's "plugins/tl_maple.so": tl_alder passes
// run one at a time in the process (SiblingLoads), and as tl_alder lets go of its sibling
// after each search, each loads its own lane's copy.
//
// Where that cannot be had (copies that cannot be made or loaded, say a noexec /tmp, or a
// sandbox that forbids unshare), there is one lane of the installed libraries, the
// process's working directory is the folder that holds plugins/ (see ProcessState), and
// the passes whose modules meet (tl_alder's sibling and "standard") run one after another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_library.h"

namespace nastro::core {

// A plug-in the user chose, as found on disk.
struct PluginChoice {
  std::string format;                // "com64"
  std::string file;                  // "tl_birch.so"
  std::filesystem::path path;        // the installed library
  const FormatInfo* info = nullptr;  // the registry's row, when it has one
};

struct PassInstance {
  const PluginChoice* choice = nullptr;
  PluginLibrary library;
  // Plug-ins that load their sibling by a relative path (a row with a loader format): their passes
  // take PluginLanes::SiblingLoads().
  bool loads_sibling = false;
};

enum class LaneIsolation : uint8_t {
  Automatic,  // private copies where the system allows, else one shared lane
  Shared,     // one lane of the installed libraries (what the fallback does)
};

class PluginLanes {
 public:
  // Throws PluginLoadError when not even the installed libraries load.
  PluginLanes(std::filesystem::path plugin_root, std::vector<PluginChoice> plugins,
              std::size_t max_lanes, LaneIsolation isolation = LaneIsolation::Automatic);
  ~PluginLanes();
  PluginLanes(const PluginLanes&) = delete;
  PluginLanes& operator=(const PluginLanes&) = delete;

  struct Lane {
    std::vector<PassInstance> instances;
    // Instances that may run at the same time, each group on a thread of its own, one
    // instance after another within the group.
    std::vector<std::vector<std::size_t>> groups;
    // The working directory a pass thread of this lane takes; empty for the process's own.
    std::filesystem::path working_directory;
  };

  // A lane that no other tape is using; waits for one when all are busy.
  Lane& Acquire();
  void Release(Lane& lane);

  // Run on a fresh pass thread before it calls a plug-in of `lane`. Throws on failure.
  static void EnterPassThread(const Lane& lane);

  // Held for the whole of a pass of an instance that loads_sibling. The dynamic loader
  // matches a library by the name it was opened under, so two lanes' tl_alder opening
  // "plugins/tl_maple.so" at once would share the first lane's copy, both write their
  // callbacks into its one record, and the first lane's teardown could leave the other
  // calling into unloaded code. tl_alder releases its sibling after each search, so with
  // one such pass at a time in the process, each loads the copy in its own lane's folder.
  static std::mutex& SiblingLoads();

  [[nodiscard]] bool isolated() const { return m_isolated; }
  [[nodiscard]] std::size_t max_lanes() const { return m_max_lanes; }
  [[nodiscard]] const std::vector<PluginChoice>& plugins() const { return m_plugins; }

 private:
  std::unique_ptr<Lane> MakeIsolatedLane(std::size_t number);
  std::unique_ptr<Lane> MakeSharedLane();

  std::filesystem::path m_root;
  std::vector<PluginChoice> m_plugins;
  std::atomic<std::size_t> m_max_lanes;
  bool m_isolated = false;
  std::filesystem::path m_copies;  // the temporary folder of the isolated lanes

  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::vector<Lane*> m_idle;
};

}  // namespace nastro::core
