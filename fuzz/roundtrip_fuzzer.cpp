// nastro make, then nastro extract: a program from the input is encoded in one of the
// formats, handed over as pulses, as a TAP file or as a WAV file, and scanned with that
// format's plug-in, loaded from the build as the command loads it. The one file found
// must give back the program byte for byte, at its load address, under its name where
// the format records one, and clean.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format_registry.h"
#include "plugin_library.h"
#include "pulse_source.h"
#include "roundtrip_input.h"
#include "scanner.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_writer.h"
#include "working_directory.h"

namespace nastro::fuzz {
namespace {

struct Target {
  // Every plug-in, loaded once for the whole run. libFuzzer keeps pointers into every
  // instrumented module it has seen, so none may be unloaded while it runs; tl_alder's
  // own load of tl_maple then finds it loaded and only takes a reference.
  std::map<std::string, std::unique_ptr<PluginLibrary>, std::less<>> plugins;
  // Where tl_alder runs: a directory holding plugins/tl_maple.so.
  std::optional<std::filesystem::path> directory;
};

Target& TheTarget() {
  static Target target;
  return target;
}

[[noreturn]] void Fail(const RoundTripInput& input, const std::string& what) {
  std::fprintf(stderr, "%s, %zu bytes at $%04X, medium %d: %s\n",
               std::string(input.format->name).c_str(), input.program.data.size(),
               input.program.load_address, static_cast<int>(input.medium), what.c_str());
  std::abort();
}

// The tape as a host reads it. Files go into the fuzzer's own directory, which is
// removed at exit; the readers tell TAP from WAV by content.
std::unique_ptr<PulseSource> OpenTape(const RoundTripInput& input,
                                      const std::vector<uint32_t>& cycles,
                                      const std::filesystem::path& scratch) {
  switch (input.medium) {
    case RoundTripMedium::Pulses:
      return std::make_unique<MemoryPulseSource>(encode::CyclesToHostUnits(cycles));
    case RoundTripMedium::Tap:
      encode::WriteTap(scratch, cycles);
      return TapeFile::Open(scratch).OpenPulses();
    case RoundTripMedium::Wav:
      encode::WriteAudio(scratch, cycles);
      return TapeFile::Open(scratch).OpenPulses();
  }
  return nullptr;
}

void Check(const RoundTripInput& input, const ScanResult& scan) {
  if (scan.files.size() != 1) Fail(input, std::to_string(scan.files.size()) + " files found");
  const FoundFile& file = scan.files.front();
  // A loader of whole pages gives the program back on them.
  const encode::Program program = AsLoaded(*input.format, input.program);
  if (file.start != program.load_address || file.end != program.end_address()) {
    Fail(input, "found at the wrong addresses");
  }
  if (file.data != program.data) Fail(input, "the bytes differ");
  if (input.format->carries_name && file.name != input.program.name)
    Fail(input, "the name differs");
  const FileStatus clean = input.format->checksummed ? FileStatus::Ok : FileStatus::Unverified;
  if (file.status != clean) Fail(input, "status " + std::string(StatusText(file.status)));
}

}  // namespace
}  // namespace nastro::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  using namespace nastro::fuzz;
  Target& target = TheTarget();
  for (const nastro::FormatInfo& format : nastro::k_formats) {
    const std::string plugin(format.plugin);
    target.plugins.emplace(format.name,
                           std::make_unique<nastro::PluginLibrary>(
                               std::filesystem::path(NASTRO_PLUGIN_DIR) / (plugin + ".so")));
  }
  target.directory = MakeWorkingDirectory(NASTRO_PLUGIN_DIR, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace nastro::fuzz;
  const std::optional<RoundTripInput> input = SplitRoundTripInput(std::span(data, size));
  if (!input) return 0;
  const Target& target = TheTarget();
  const WorkingDirectory inside(target.directory);

  std::vector<uint32_t> cycles;
  try {
    cycles = nastro::encode::EncodeTape(input->format->name, {&input->program, 1});
  } catch (const nastro::encode::EncodeError&) {
    return 0;  // a program the format cannot record (Ocean/Imagine cannot load page $00)
  }
  const std::unique_ptr<nastro::PulseSource> pulses =
      OpenTape(*input, cycles, *target.directory / "tape");
  const nastro::PluginLibrary& plugin = *target.plugins.find(input->format->name)->second;
  Check(*input, nastro::ScanTape(plugin, input->format->name, *pulses, {}));
  return 0;
}
