// Pulses per second through each built plug-in's ABI, the host serving a long tape from
// memory, beside a floor loop that calls a function pointer for each of the same pulses
// and compares it with the threshold: the least any decoder behind a GetPulse callback
// can do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "floor_pairs.h"
#include "format_registry.h"
#include "plugin_library.h"
#include "pulse_source.h"
#include "session.h"
#include "tape_encoder.h"

namespace nastro::bench {
namespace {

constexpr int k_programs = 16;
constexpr std::size_t k_program_bytes = 32768;
constexpr double k_target_ratio = 3.0;

// Serves a tape held elsewhere, without copying it per run.
class SpanPulseSource final : public PulseSource {
 public:
  explicit SpanPulseSource(std::span<const int32_t> pulses) : m_pulses(pulses) {}
  std::size_t Read(std::span<int32_t> out) override {
    const std::size_t count = std::min(out.size(), m_pulses.size());
    std::copy_n(m_pulses.begin(), count, out.begin());
    m_pulses = m_pulses.subspan(count);
    return count;
  }

 private:
  std::span<const int32_t> m_pulses;
};

struct BenchTape {
  std::string plugin;
  int32_t threshold = 0;
  std::vector<int32_t> pulses;
};

std::vector<encode::Program> LongTapePrograms() {
  std::vector<encode::Program> programs(k_programs);
  uint32_t noise = 12345;
  for (int p = 0; p < k_programs; ++p) {
    programs[static_cast<std::size_t>(p)].name =
        encode::Program::MakeName("BENCH" + std::to_string(p));
    auto& data = programs[static_cast<std::size_t>(p)].data;
    data.resize(k_program_bytes - 1);  // stays below 64 KB from $0801
    for (uint8_t& byte : data) {
      noise = noise * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(noise >> 16);
    }
  }
  return programs;
}

// Stands in for GetPulse in the floor loop; kept out of line like a callback.
const int32_t* g_floor_cursor = nullptr;
[[gnu::noinline]] int32_t FloorNextPulse() {
  return *g_floor_cursor++;
}
int32_t (*volatile g_floor_next)() = &FloorNextPulse;

void DecodeThroughPlugin(benchmark::State& state, const BenchTape& tape) {
  const PluginLibrary plugin(std::filesystem::path(NASTRO_PLUGIN_DIR) / (tape.plugin + ".so"));
  std::size_t files = 0;
  for (auto _ : state) {
    SpanPulseSource source(tape.pulses);
    Session session(plugin, source);
    files = 0;
    for (;;) {
      TapeHeader header{};
      if (!session.FindHeader(header)) break;
      const auto size = static_cast<uint16_t>(header.EndAddress - header.StartAddress);
      for (uint16_t i = 0; i < size; ++i) benchmark::DoNotOptimize(session.ReadByte());
      ++files;
    }
  }
  if (files != k_programs) state.SkipWithError("the plug-in did not decode every file");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tape.pulses.size()));
}

void Floor(benchmark::State& state, const BenchTape& tape) {
  for (auto _ : state) {
    g_floor_cursor = tape.pulses.data();
    int32_t (*next)() = g_floor_next;
    uint32_t ones = 0;
    for (std::size_t i = 0; i < tape.pulses.size(); ++i) ones += next() > tape.threshold ? 1u : 0u;
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tape.pulses.size()));
}

}  // namespace

void RegisterPluginBenchmarks() {
  // tl_alder finds its sibling at plugins/tl_maple.so, relative to the working directory.
  std::filesystem::current_path(std::filesystem::path(NASTRO_PLUGIN_DIR).parent_path());
  std::stringstream built(NASTRO_BUILT_PLUGINS);
  std::string plugin;
  while (std::getline(built, plugin, ',')) {
    const FormatInfo* format = FindFormatByPlugin(plugin);
    if (format == nullptr) continue;
    auto tape = std::make_shared<BenchTape>();
    tape->plugin = plugin;
    // The floor loop splits whole pulses where the plug-in does: at the row's threshold.
    tape->threshold = static_cast<int32_t>(format->threshold);
    try {
      tape->pulses = encode::EncodeTapeAsHostUnits(format->name, LongTapePrograms());
    } catch (const encode::EncodeError& error) {
      std::fprintf(stderr, "%s: no benchmark tape (%s)\n", plugin.c_str(), error.what());
      continue;
    }
    const std::string measured = "decode/" + plugin;
    const std::string floor = "floor/" + plugin;
    benchmark::RegisterBenchmark(measured.c_str(), [tape](benchmark::State& state) {
      DecodeThroughPlugin(state, *tape);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(floor.c_str(), [tape](benchmark::State& state) {
      Floor(state, *tape);
    })->Unit(benchmark::kMillisecond);
    FloorPairs().push_back({plugin + " pulses/s", measured, floor, k_target_ratio, 0});
  }
}

}  // namespace nastro::bench
