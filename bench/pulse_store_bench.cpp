// Pulses per second through the extraction core's own path, without a plug-in: a TAP file
// read into pulses, the same pulses decoded into a pulse store (leaders, histogram,
// encoding, spooling), and a pass's cursor reading a finished store. The floor is reading
// the same file's bytes, which any extraction must do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "floor_pairs.h"
#include "program.h"
#include "pulse_store.h"
#include "tap_reader.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace nastro::bench {
namespace {

// Programs of noise, about 48 s of Com 64 each: a tape of some 12 minutes, 1.8 M pulses.
constexpr std::size_t k_programs = 15;
// Fifteen programs of 12288 bytes of noise make up the tape that every benchmark here reads.
constexpr std::size_t k_program_bytes = 12288;
constexpr std::size_t k_chunk_pulses = 16384;

// Lives as a static in RegisterPulseStoreBenchmarks, so the file is removed at exit. pulses is the
// number of encoded cycles, used as the item count by every benchmark here, so that all their
// rates are per pulse.
struct Tap {
  std::filesystem::path path;
  int64_t pulses = 0;
  ~Tap() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

void WriteTape(Tap& tap) {
  std::vector<encode::Program> programs(k_programs);
  uint32_t noise = 12345;
  for (encode::Program& program : programs) {
    program.data.resize(k_program_bytes);
    for (uint8_t& byte : program.data) {
      // A fixed seed and an unsigned generator that wraps, so every run writes the same bytes.
      noise = noise * 1103515245 + 12345;
      byte = static_cast<uint8_t>(noise >> 16);
    }
  }
  const std::vector<uint32_t> cycles = encode::EncodeTape("com64", programs);
  // The process id keeps two runs at the same time from writing to one file.
  tap.path = std::filesystem::temp_directory_path() /
             ("nastro-bench-" + std::to_string(getpid()) + ".tap");
  encode::WriteTap(tap.path, cycles);
  tap.pulses = static_cast<int64_t>(cycles.size());
}

// Counts pulses, not bytes, so its items per second stands beside the other three and the
// summary's ratio compares times for the same tape.
void ReadFileBytes(benchmark::State& state, const Tap& tap) {
  std::vector<char> chunk(1 << 16);
  for (auto _ : state) {
    std::FILE* file = std::fopen(tap.path.c_str(), "rb");
    while (std::fread(chunk.data(), 1, chunk.size(), file) > 0) {
      benchmark::DoNotOptimize(chunk.data());
    }
    std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * tap.pulses);
}

void ReadTap(benchmark::State& state, const Tap& tap) {
  std::vector<int32_t> chunk(k_chunk_pulses);
  for (auto _ : state) {
    TapPulseSource source(tap.path, 1, TapClock(0));
    std::size_t count = 0;
    while (const std::size_t read = source.Read(chunk)) count += read;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * tap.pulses);
}

void FillStore(benchmark::State& state, const Tap& tap) {
  for (auto _ : state) {
    TapPulseSource source(tap.path, 1, TapClock(0));
    core::PulseStore store;
    store.Fill(source);
    benchmark::DoNotOptimize(store.LeaderStarts().size());
  }
  state.SetItemsProcessed(state.iterations() * tap.pulses);
}

// The store is filled once, outside the timed loop, so only the cursor's reads are measured; each
// iteration opens a fresh cursor over the same store.
void ReadCursor(benchmark::State& state, const Tap& tap) {
  TapPulseSource source(tap.path, 1, TapClock(0));
  core::PulseStore store;
  store.Fill(source);
  std::vector<int32_t> chunk(k_chunk_pulses);
  for (auto _ : state) {
    const std::unique_ptr<PulseSource> cursor = store.OpenCursor();
    int64_t units = 0;
    while (const std::size_t read = cursor->Read(chunk)) {
      // Read returned at least one value here, so read - 1 is a valid index; summing the last
      // value of each chunk keeps the reads from being optimized away.
      units += chunk[read - 1];
      benchmark::DoNotOptimize(cursor->SecondsRead());
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetItemsProcessed(state.iterations() * tap.pulses);
}

}  // namespace

void RegisterPulseStoreBenchmarks() {
  // Static, so the benchmarks can reach it without capturing it after this function has returned.
  static Tap tap;
  WriteTape(tap);
  const auto add = [](const char* name, void (*run)(benchmark::State&, const Tap&)) {
    benchmark::RegisterBenchmark(name, [run](benchmark::State& state) {
      run(state, tap);
    })->Unit(benchmark::kMillisecond);
  };
  add("store/file_bytes", ReadFileBytes);
  add("store/tap_pulses", ReadTap);
  add("store/fill", FillStore);
  add("store/cursor", ReadCursor);
  // All three pairs have zero targets: they print their ratio with no target and always show
  // (met).
  FloorPairs().push_back({"TAP -> pulses", "store/tap_pulses", "store/file_bytes", 0, 0});
  FloorPairs().push_back({"TAP -> pulse store", "store/fill", "store/file_bytes", 0, 0});
  FloorPairs().push_back({"store cursor", "store/cursor", "store/file_bytes", 0, 0});
}

}  // namespace nastro::bench
