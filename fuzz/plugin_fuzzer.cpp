// Drives one built plug-in through the real ABI over arbitrary pulses and arbitrary stop
// answers, and checks that every call returns and that FindHeader returns within the
// plug-in's bound (stop_bounds.h) once the host keeps answering stop.
//
// Built once per plug-in: NASTRO_FUZZ_PLUGIN names it. For a plug-in that loads its sibling,
// NASTRO_FUZZ_SIBLING says whether the working directory holds plugins/tl_maple.so.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugin_fuzz_input.h"
#include "plugin_library.h"
#include "pulse_source.h"
#include "session.h"
#include "stop_bounds.h"
#include "working_directory.h"

namespace nastro::fuzz {
namespace {

// Searches per input: enough for several files, few enough to keep runs quick.
constexpr int k_max_searches = 16;
// Zero pulses served after the input's own, as a host does after the end of a tape. A
// plug-in told to stop for good returns long before it gets through them, so the session
// never runs dry and every question reaches the stop script.
constexpr std::size_t k_zero_tail = std::size_t{1} << 16;

// The input's pulses, then k_zero_tail zeros served without holding them in memory.
class TapeWithZeroTail final : public PulseSource {
 public:
  explicit TapeWithZeroTail(std::vector<int32_t> pulses) : m_pulses(std::move(pulses)) {}

  std::size_t Read(std::span<int32_t> out) override {
    std::size_t count = m_pulses.Read(out);
    if (count == 0) {
      count = std::min(out.size(), m_zeros_left);
      std::fill_n(out.begin(), count, 0);
      m_zeros_left -= count;
    }
    return count;
  }

 private:
  MemoryPulseSource m_pulses;
  std::size_t m_zeros_left = k_zero_tail;
};

// Answers the host's stop questions from the input's script, and remembers where the
// current run of stop answers began.
class StopScript {
 public:
  StopScript(const std::vector<StopRun>& runs, uint64_t tape_pulses)
      : m_runs(runs), m_tape_pulses(tape_pulses) {}

  bool Answer(uint64_t served) {
    bool answer = true;
    if (served >= m_tape_pulses || m_next_run == m_runs.size()) {
      m_for_good = true;
    } else {
      answer = m_runs[m_next_run].answer;
      if (++m_used == m_runs[m_next_run].questions) {
        ++m_next_run;
        m_used = 0;
      }
    }
    if (!answer) {
      m_stop_since.reset();
    } else if (!m_stop_since) {
      m_stop_since = served;
    }
    return answer;
  }

  // A call that meets only stop answers is measured from its start.
  void BeginSearch(uint64_t served) { m_stop_since = served; }

  [[nodiscard]] bool for_good() const { return m_for_good; }
  [[nodiscard]] std::optional<uint64_t> stop_since() const { return m_stop_since; }

 private:
  const std::vector<StopRun>& m_runs;
  uint64_t m_tape_pulses;
  std::size_t m_next_run = 0;
  uint32_t m_used = 0;
  bool m_for_good = false;
  std::optional<uint64_t> m_stop_since;
};

struct Target {
  std::unique_ptr<PluginLibrary> plugin;
  uint64_t bound = 0;
  // Where a sibling-loading plug-in runs: a directory of our own, with or without
  // plugins/tl_maple.so.
  std::optional<std::filesystem::path> directory;
  // Such plug-ins load and unload tl_maple on every search. libFuzzer keeps pointers
  // into every instrumented module it has seen, so the sibling is held loaded here for the whole
  // run: their unload then only drops a reference.
  std::unique_ptr<PluginLibrary> pinned_sibling;
};

Target& TheTarget() {
  static Target target;
  return target;
}

[[noreturn]] void Fail(const char* what, uint64_t pulses, uint64_t bound) {
  std::fprintf(stderr, "%s: %s: %llu pulses (bound %llu)\n", NASTRO_FUZZ_PLUGIN, what,
               static_cast<unsigned long long>(pulses), static_cast<unsigned long long>(bound));
  std::abort();
}

}  // namespace
}  // namespace nastro::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  using namespace nastro::fuzz;
  const std::filesystem::path library =
      std::filesystem::path(NASTRO_PLUGIN_DIR) / (std::string(NASTRO_FUZZ_PLUGIN) + ".so");
  Target& target = TheTarget();
  target.plugin = std::make_unique<nastro::PluginLibrary>(library);
  const bool loads_sibling = NASTRO_FUZZ_LOADS_SIBLING != 0;
  if (loads_sibling) {
    target.directory = MakeWorkingDirectory(NASTRO_PLUGIN_DIR, NASTRO_FUZZ_SIBLING != 0);
  }
  if (loads_sibling && NASTRO_FUZZ_SIBLING != 0) {
    target.pinned_sibling = std::make_unique<nastro::PluginLibrary>(
        std::filesystem::path(NASTRO_PLUGIN_DIR) / "tl_maple.so");
  }
  target.bound = StopBoundFor(NASTRO_FUZZ_PLUGIN, NASTRO_FUZZ_SIBLING != 0).value();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace nastro::fuzz;
  const Target& target = TheTarget();
  const WorkingDirectory inside(target.directory);
  const PluginFuzzInput input = SplitPluginFuzzInput(std::span(data, size));
  const uint64_t tape_pulses = input.pulses.size();

  TapeWithZeroTail source(input.pulses);
  nastro::Session session(*target.plugin, source);
  StopScript script(input.stops, tape_pulses);
  session.set_stop_rule([&script](uint64_t served) { return script.Answer(served); });

  for (int search = 0; search < k_max_searches && !script.for_good(); ++search) {
    TapeHeader header{};
    script.BeginSearch(session.pulses_served());
    const bool found = session.FindHeader(header);
    const uint64_t served = session.pulses_served();
    if (const std::optional<uint64_t> since = script.stop_since()) {
      if (served - *since > target.bound) {
        Fail("FindHeader read too far after the host said stop", served - *since, target.bound);
      }
    }
    if (session.tape_ended()) Fail("ran past the end of the tape", served - tape_pulses, 0);
    if (found) {
      const auto length = static_cast<uint16_t>(header.EndAddress - header.StartAddress);
      for (uint16_t i = 0; i < length && session.pulses_served() < tape_pulses; ++i) {
        session.ReadByte();
      }
    }
    session.TakeReports();
  }
  return 0;
}
