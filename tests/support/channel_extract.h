// Decodes a recording as `nastro extract` does with no flags: the extraction core, every
// plug-in found in the plug-ins' folder, the speed calibrated, the polarity found by the
// reader; and holds every file it would write against the programs recorded.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "channel_decode.h"
#include "extractor.h"
#include "plugin_lanes.h"
#include "program.h"

namespace nastro::channel {

class CommandDecoder {
 public:
  // root holds plugins/, as the folder of an installed nastro does. Throws what
  // ChoosePlugins and PluginLanes throw.
  explicit CommandDecoder(const std::filesystem::path& root);

  // Throws std::runtime_error with the core's message when the recording cannot be read.
  Verdict Check(const std::filesystem::path& recording, std::string_view format,
                std::span<const encode::Program> programs);

 private:
  core::PluginLanes m_lanes;
  core::Extractor m_extractor;
};

}  // namespace nastro::channel
