// Many small tapes through the extraction core in one process: how many tapes a second a
// batch run or the web page can take, with every plug-in and nothing written.
//
//   nastro_many_tapes [COUNT] [JOBS]     (defaults: 1000 tapes, one job per core)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extractor.h"
#include "plugin_choice.h"
#include "tape_encoder.h"
#include "tape_writer.h"

namespace {

class CountingSink final : public nastro::core::EventSink {
 public:
  void OnFile(const nastro::core::TapeResult& /*tape*/, nastro::FoundFile& /*file*/) override {
    ++files;
  }
  std::size_t files = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t jobs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::filesystem::path root = std::filesystem::path(NASTRO_PLUGIN_DIR).parent_path();

  nastro::encode::Program program;
  program.data.assign(200, 0x42);
  program.name = nastro::encode::Program::MakeName("SMALL");
  const std::vector<uint8_t> tap =
      nastro::encode::TapBytes(nastro::encode::EncodeTape("com64", {&program, 1}));
  std::vector<nastro::core::TapeInput> tapes;
  for (std::size_t i = 0; i < count; ++i) {
    tapes.push_back(nastro::core::TapeInput::Memory(tap, "tape" + std::to_string(i) + ".tap"));
  }

  nastro::core::PluginLanes lanes(root, nastro::core::ChoosePlugins(root, {}),
                                  jobs == 0 ? std::thread::hardware_concurrency() : jobs);
  nastro::core::ExtractOptions options;
  options.jobs = jobs;
  nastro::core::Extractor extractor(lanes, options);
  CountingSink sink;
  const nastro::core::Cancellation cancel;
  const auto start = std::chrono::steady_clock::now();
  extractor.Run(tapes, sink, cancel);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu tapes, %zu files, %zu jobs, %s lanes: %.3f s, %.0f tapes/s\n", count, sink.files,
              jobs, lanes.isolated() ? "isolated" : "shared", seconds,
              static_cast<double>(count) / seconds);
  return sink.files == count ? 0 : 1;
}
