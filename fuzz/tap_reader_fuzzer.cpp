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
    // A TAP byte holds at most one pulse.
    fuzz::DrainPulses(*tape.OpenPulses(), size);
  } catch (const TapeError&) {
    // Refused, with a message: the expected outcome for most inputs.
  }
  return 0;
}
