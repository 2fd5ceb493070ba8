/*
 * Decodes a recording through the extraction core with command-line defaults, one plug-in lane and
 * one job, then passes the returned files to CheckFiles. The lanes must be built before the
 * extractor, which takes them.
 */
#include "channel_extract.h"

#include <stdexcept>

#include "cancellation.h"
#include "plugin_choice.h"

namespace nastro::channel {

namespace {
core::ExtractOptions CommandDefaults() {
  core::ExtractOptions options;
  options.speed.automatic = true;  // `--speed auto` is the command's default
  options.jobs = 1;
  return options;
}
}  // namespace

CommandDecoder::CommandDecoder(const std::filesystem::path& root)
    : m_lanes(root, core::ChoosePlugins(root, {}), 1), m_extractor(m_lanes, CommandDefaults()) {}

Verdict CommandDecoder::Check(const std::filesystem::path& recording, std::string_view format,
                              std::span<const encode::Program> programs) {
  // Nothing here ever cancels this, so ExtractOne runs the whole recording.
  const core::Cancellation never;
  const core::TapeResult result =
      m_extractor.ExtractOne(core::TapeInput::File(recording, recording.string()), never);
  // A recording the core could not read becomes an exception rather than an empty verdict.
  if (result.error) throw std::runtime_error(*result.error);
  return CheckFiles(result.files, format, programs);
}

}  // namespace nastro::channel
