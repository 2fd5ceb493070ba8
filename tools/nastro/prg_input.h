// Reads a .prg file for `nastro make`: a 2-byte little-endian load address, then the bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "program.h"

namespace nastro::cli {

// The message names the file as the user gave it, and the problem.
class PrgInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most bytes one file on tape can hold: the formats count (end - start) in 16 bits.
inline constexpr std::size_t k_max_program_bytes = 0xFFFF;

// Throws PrgInputError for a file that cannot be read, holds no load address or no
// bytes, or holds more than k_max_program_bytes. The program's name is left as spaces.
encode::Program ReadPrgFile(const std::filesystem::path& path, const std::string& label);

// What kind of tape a file is, judged by its content as `extract` would: "TAP", "C16
// TAP", or an audio container such as "WAV audio". nullopt for anything else.
std::optional<std::string> TapeKindOf(const std::filesystem::path& path);

}  // namespace nastro::cli
