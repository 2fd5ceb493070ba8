#include "channel_decode.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "file_status.h"
#include "format_registry.h"
#include "plugin_library.h"
#include "tape_file.h"

namespace nastro::channel {

Verdict CheckFiles(std::span<const FoundFile> files, std::string_view format,
                   std::span<const encode::Program> programs) {
  Verdict verdict;
  verdict.expected = programs.size();
  verdict.found = files.size();
  // A format with no checksum can say no more than unverified, and a loader of whole
  // pages gives a program back on them.
  const FormatInfo* known = FindFormatByName(format);
  const bool checksummed = known == nullptr || known->checksummed;
  std::vector<encode::Program> loaded(programs.begin(), programs.end());
  if (known != nullptr) {
    for (encode::Program& program : loaded) program = AsLoaded(*known, program);
  }
  std::vector<bool> taken(programs.size(), false);
  std::vector<bool> placed(files.size(), false);
  // The byte-exact files first, so that a damaged second copy is the one left over.
  for (std::size_t f = 0; f < files.size(); ++f) {
    const FoundFile& file = files[f];
    const bool unverified_as_it_can_be =
        !checksummed && file.format == format && file.status == FileStatus::Unverified;
    if (file.status != FileStatus::Ok && !unverified_as_it_can_be) continue;
    const auto same = [&file](const encode::Program& program) {
      return program.load_address == file.start && program.data == file.data;
    };
    const auto match = std::find_if(loaded.begin(), loaded.end(), same);
    if (match == loaded.end()) {
      // A piece of a program, as a chain of blocks split by damage gives, is not wrong.
      const auto holds = [&file](const encode::Program& program) {
        const std::size_t offset = static_cast<uint16_t>(file.start - program.load_address);
        return offset + file.data.size() <= program.data.size() &&
               std::equal(file.data.begin(), file.data.end(),
                          program.data.begin() + static_cast<std::ptrdiff_t>(offset));
      };
      // The loader a format's files come after is none of its programs.
      const bool loader = known != nullptr && file.format == known->loader_format;
      if (file.status == FileStatus::Ok && !loader &&
          std::none_of(loaded.begin(), loaded.end(), holds)) {
        ++verdict.ok_but_wrong;
      }
      continue;
    }
    const auto index = static_cast<std::size_t>(match - loaded.begin());
    if (taken[index] || file.format != format) continue;
    taken[index] = true;
    placed[f] = true;
    ++verdict.exact;
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (placed[f]) continue;
    // The loader or boot the format's files come after is part of its tape.
    if (known != nullptr && files[f].format == known->loader_format) continue;
    const FoundFile& file = files[f];
    bool stands_for_one = false;
    for (std::size_t p = 0; p < programs.size() && !stands_for_one; ++p) {
      if (taken[p] || file.format != format) continue;
      if (loaded[p].load_address == file.start || programs[p].name == file.name) {
        taken[p] = true;
        stands_for_one = true;
      }
    }
    if (stands_for_one) continue;
    ++verdict.extra;
    char address[8];
    std::snprintf(address, sizeof address, "$%04X", file.start);
    std::string name;
    for (const uint8_t byte : file.name) {
      name += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
    }
    verdict.extra_files.push_back(file.format + " " + std::string(StatusText(file.status)) + " " +
                                  address + " '" + name + "'");
  }
  return verdict;
}

Verdict DecodeAndCheck(const std::filesystem::path& recording, const std::filesystem::path& plugin,
                       std::string_view format, std::span<const encode::Program> programs) {
  const TapeFile tape = TapeFile::Open(recording);
  const auto source = tape.OpenPulses();
  const PluginLibrary library(plugin);
  const ScanResult scan = ScanTape(library, format, *source, {});
  return CheckFiles(scan.files, format, programs);
}

}  // namespace nastro::channel
