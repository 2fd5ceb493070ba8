#include "channel_decode.h"

#include <algorithm>
#include <vector>

#include "file_status.h"
#include "plugin_library.h"
#include "scanner.h"
#include "tape_file.h"

namespace nastro::channel {

Verdict DecodeAndCheck(const std::filesystem::path& recording, const std::filesystem::path& plugin,
                       std::string_view format, std::span<const encode::Program> programs) {
  const TapeFile tape = TapeFile::Open(recording);
  const auto source = tape.OpenPulses();
  const PluginLibrary library(plugin);
  const ScanResult scan = ScanTape(library, format, *source, {});
  Verdict verdict;
  verdict.expected = programs.size();
  verdict.found = scan.files.size();
  std::vector<bool> matched(programs.size(), false);
  for (const FoundFile& file : scan.files) {
    if (file.status != FileStatus::Ok) continue;
    const auto same = [&file](const encode::Program& program) {
      return program.load_address == file.start && program.data == file.data;
    };
    const auto match = std::find_if(programs.begin(), programs.end(), same);
    if (match == programs.end()) {
      ++verdict.ok_but_wrong;
      continue;
    }
    const auto index = static_cast<std::size_t>(match - programs.begin());
    if (!matched[index]) ++verdict.exact;
    matched[index] = true;
  }
  return verdict;
}

}  // namespace nastro::channel
