// The whole extraction core on arbitrary bytes from memory, as an upload or a pipe would
// hand them over: TAP or audio found by content, every plug-in, speed calibration on.
// Whatever the bytes, it must return, and never call unverified bytes verified.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "extractor.h"
#include "format_registry.h"
#include "plugin_choice.h"

namespace {

struct Target {
  std::unique_ptr<nastro::core::PluginLanes> lanes;
  std::unique_ptr<nastro::core::Extractor> extractor;
};

Target& TheTarget() {
  static Target target;
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::filesystem::path root = std::filesystem::path(NASTRO_PLUGIN_DIR).parent_path();
  // One shared lane of the built libraries: tl_alder's sibling stays loaded through the
  // host's own "standard" instance, so libFuzzer's counters never point into a module that
  // was unloaded. Its relative path needs the plug-ins' folder as the working directory.
  if (chdir(root.c_str()) != 0) std::abort();
  Target& target = TheTarget();
  target.lanes = std::make_unique<nastro::core::PluginLanes>(
      root, nastro::core::ChoosePlugins(root, {}), 1, nastro::core::LaneIsolation::Shared);
  nastro::core::ExtractOptions options;
  options.speed.automatic = true;
  target.extractor = std::make_unique<nastro::core::Extractor>(*target.lanes, options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const nastro::core::Cancellation cancel;
  const nastro::core::TapeResult result = TheTarget().extractor->ExtractOne(
      nastro::core::TapeInput::Memory({data, data + size}, "input"), cancel);
  for (const nastro::FoundFile& file : result.files) {
    if (file.data.size() > file.announced_size()) std::abort();
    const nastro::FormatInfo* format = nastro::FindFormatByName(file.format);
    if (file.status == nastro::FileStatus::Ok && (format == nullptr || !format->checksummed)) {
      std::abort();
    }
  }
  return 0;
}
