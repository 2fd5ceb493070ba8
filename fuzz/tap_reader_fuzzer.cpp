// The TAP reader over arbitrary files: it either refuses the file with a TapeError or
// serves every pulse it holds, each a length of zero or more.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tape_file.h"
#include "tape_fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace nastro;
  const std::filesystem::path& path = fuzz::ScratchPath(".tap");
  fuzz::WriteScratch(path, std::span(data, size));
  try {
    const TapeFile tape = TapeFile::Open(path);
    const std::unique_ptr<PulseSource> pulses = tape.OpenPulses();
    std::vector<int32_t> chunk(4096);
    // A TAP byte holds at most one pulse, so a reader that serves more never ends.
    std::size_t total = 0;
    while (const std::size_t count = pulses->Read(chunk)) {
      total += count;
      if (total > size) std::abort();
      for (std::size_t i = 0; i < count; ++i) {
        if (chunk[i] < 0) std::abort();
      }
    }
  } catch (const TapeError&) {
    // Refused, with a message: the expected outcome for most inputs.
  }
  return 0;
}
