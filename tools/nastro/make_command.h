// `nastro make`: writes .prg files onto a tape in one of the formats, as TAP or audio.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nastro::cli {

struct MakeOptions {
  std::vector<std::filesystem::path> programs;  // .prg files, in tape order
  std::vector<std::string> program_labels;      // the files as the user named them
  std::filesystem::path output;                 // .tap, .wav or .flac
  std::string output_label;
  std::string format;
  // --name: names the one program on the tape. nullopt: each program is named after its
  // file.
  std::optional<std::string> name;
  std::optional<int> sample_rate;   // audio only; 44100 when not given
  std::optional<std::string> wave;  // audio only: "square" (default) or "rounded"
  bool force = false;
};

// Exit codes: 0 the tape was written; 2 bad usage, an input that cannot go on the tape,
// or an output that cannot be written. Nothing is written unless everything is fine.
int RunMake(const MakeOptions& options);

}  // namespace nastro::cli
