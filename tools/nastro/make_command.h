// `nastro make`: writes .prg files onto a tape in one of the formats, as TAP or audio.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_report.h"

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
  Verbosity verbosity = Verbosity::Normal;
};

// The formats make writes, for the help and the argument check.
std::vector<std::string> MakeFormatNames();
// The sample rates --rate accepts.
inline constexpr int k_min_sample_rate = 8000;
inline constexpr int k_max_sample_rate = 192000;

// Exit codes: 0 the tape was written; 2 bad usage, an input that cannot go on the tape
// (a tape given as a program among them), or an output that cannot be written. Nothing is written
// unless everything is fine.
int RunMake(const MakeOptions& options);

}  // namespace nastro::cli
