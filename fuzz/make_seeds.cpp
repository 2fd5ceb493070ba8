// Writes the seed corpus of a plug-in fuzzer: small tapes of the plug-in's own format,
// each under a few stop scripts (search freely, stop part-way, stop from the start, stop
// once and go on).
//
// Usage: make_fuzz_seeds PLUGIN DIRECTORY
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format_registry.h"
#include "plugin_fuzz_input.h"
#include "program.h"
#include "tape_encoder.h"

namespace nastro::fuzz {
namespace {

std::vector<encode::Program> SmallPrograms() {
  encode::Program tiny;
  tiny.data = {0xA9, 0x00, 0x60};
  tiny.name = encode::Program::MakeName("TINY");
  encode::Program second;
  second.load_address = 0xC000;
  for (int i = 0; i < 40; ++i) second.data.push_back(static_cast<uint8_t>(i * 7));
  second.name = encode::Program::MakeName("SECOND");
  return {tiny, second};
}

// A tape of the plug-in's format, or, while its encoder is not written, pulses of every
// length class the plug-ins tell apart.
std::vector<int32_t> SeedTape(const std::string& plugin) {
  if (const FormatInfo* format = FindFormatByPlugin(plugin)) {
    try {
      return encode::EncodeTapeAsHostUnits(format->name, SmallPrograms());
    } catch (const encode::EncodeError&) {
    }
  }
  constexpr int k_pulses = 4096;
  std::vector<int32_t> pulses;
  pulses.reserve(k_pulses);
  for (int i = 0; i < k_pulses; ++i) pulses.push_back(10 + 7 * ((i * 5 + i / 3) % 4));
  return pulses;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path.string() + ": cannot write seed");
}

}  // namespace
}  // namespace nastro::fuzz

int main(int argc, char** argv) {
  using namespace nastro::fuzz;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PLUGIN DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path directory = argv[2];
    std::filesystem::create_directories(directory);
    const std::vector<int32_t> tape = SeedTape(argv[1]);
    const auto questions = static_cast<uint32_t>(std::min<std::size_t>(tape.size(), 200000));
    const std::vector<std::vector<StopRun>> scripts = {
        {{false, questions}},
        {{false, questions / 3}},
        {},
        {{false, 40}, {true, 1}, {false, questions}},
    };
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      Write(directory / ("seed-" + std::to_string(i)), JoinPluginFuzzInput(scripts[i], tape));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
