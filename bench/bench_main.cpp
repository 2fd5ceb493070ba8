// Runs every benchmark, then prints each figure beside its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "floor_pairs.h"

namespace nastro::bench {

// A function-local static, built on its first call, so each file's registration function can push
// pairs into it whatever the order of static initialization.
std::vector<FloorPair>& FloorPairs() {
  static std::vector<FloorPair> pairs;
  return pairs;
}

namespace {

// Formats with a precision given at run time: Fixed(2.0, 1) gives "2.0" and Fixed(500e6 / 1e6, 0)
// gives "500".
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The console report, remembering each run's items per second.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  // Keeps items per second by benchmark name only for runs without an error, so a decode that
  // skipped with an error never reaches the summary; a later run with the same name overwrites the
  // earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && run.error_occurred == false) {
        m_rates[run.benchmark_name()] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() const {
    std::printf("\n%-24s %12s %12s %8s  %s\n", "figure", "measured", "floor", "ratio", "target");
    for (const FloorPair& pair : FloorPairs()) {
      const auto measured = m_rates.find(pair.measured);
      const auto floor = m_rates.find(pair.floor);
      // A pair is left out of the summary when either side was filtered out or ended in an error.
      if (measured == m_rates.end() || floor == m_rates.end()) continue;
      // The floor's rate over the measured rate: a floor of 1000 M/s against a measured 400 M/s
      // gives 2.50x, which misses a 2.0 ratio target.
      const double ratio = floor->second / measured->second;
      std::string target;
      bool met = true;
      // A target of zero is not checked, so a pair with both targets at zero always prints (met).
      if (pair.target_ratio > 0) {
        target += "ratio <= " + Fixed(pair.target_ratio, 1) + "x ";
        met = met && ratio <= pair.target_ratio;
      }
      if (pair.target_rate > 0) {
        target += ">= " + Fixed(pair.target_rate / 1e6, 0) + " M/s ";
        met = met && measured->second >= pair.target_rate;
      }
      std::printf("%-24s %10.1f M %10.1f M %7.2fx  %s%s\n", pair.label.c_str(),
                  measured->second / 1e6, floor->second / 1e6, ratio, target.c_str(),
                  met ? "(met)" : "(MISSED)");
    }
  }

 private:
  std::map<std::string, double> m_rates;
};

}  // namespace
}  // namespace nastro::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so any argument left over is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  nastro::bench::RegisterPluginBenchmarks();
  nastro::bench::RegisterAudioBenchmarks();
  nastro::bench::RegisterPulseStoreBenchmarks();
  nastro::bench::SummaryReporter reporter;
  // Every benchmark must be registered before this call, and the summary can only be printed after
  // it, from the rates this reporter collected.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
