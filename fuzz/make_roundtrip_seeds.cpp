// Writes the seed corpus of the round-trip fuzzer: one small program per format and
// medium, and one that runs past $FFFF (roundtrip_input.h's layout).
//
// Usage: make_roundtrip_seeds DIRECTORY
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "roundtrip_input.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream is checked only after the write, so a file that fails to open and a short write
  // both end here.
  if (!out) throw std::runtime_error(path.string() + ": cannot write seed");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nastro::fuzz;
  // The exit code is 2 for wrong usage and 1 for any error thrown below.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    nastro::encode::Program program;
    program.name = nastro::encode::Program::MakeName("SEED");
    // The cast wraps the products past 255, so i = 37 stores 259 − 256 = 3.
    for (std::size_t i = 0; i < 40; ++i) program.data.push_back(static_cast<uint8_t>(i * 7));
    int count = 0;
    // Seeds are numbered from 0, one for each pair of format and medium, and count carries on so
    // the last seed gets the next number.
    for (std::size_t format = 0; format < nastro::k_formats.size(); ++format) {
      for (std::size_t medium = 0; medium < k_roundtrip_media; ++medium) {
        Write(directory / ("seed-" + std::to_string(count++)),
              JoinRoundTripInput(format, static_cast<RoundTripMedium>(medium), program, 4));
      }
    }
    // With 40 bytes the end address wraps to 0xFFF0 + 40 − 0x10000 = 0x0018.
    program.load_address = 0xFFF0;  // com64 files may wrap into $0000
    // The wrapping program goes out only once, for format index 0 as pulses.
    Write(directory / ("seed-" + std::to_string(count)),
          JoinRoundTripInput(0, RoundTripMedium::Pulses, program, 4));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
