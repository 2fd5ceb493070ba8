// Which commercial loader a tape's boot file brings in, from the loaders' known traces in
// the standard-format files at the head of a tape (text in the boot program, code in its
// header block or in a program of a known size). Named also for loaders no plug-in reads,
// so that a tape with nothing else found says what it holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scanner.h"

namespace nastro::core {

struct TapeLoader {
  std::string name;         // "Cyberload", "Visiload T2"
  std::string format;       // the --format that reads its files; empty where nastro has none
  double boot_seconds = 0;  // where the boot file that names it begins
  // Nothing but boot files was found (every file is a standard-format one): the tape
  // counts as one with nothing found, and NothingFoundSentence says why.
  bool only_boot = false;
  std::size_t boot_file = 0;  // its index among the files given
};

// A boot is a standard-format file at the head of a tape: the first few are looked at.
inline constexpr std::string_view k_boot_format = "standard";
inline constexpr std::size_t k_boot_files_looked_at = 4;

// The loader named by the first boot file that carries a known trace, or none. Files whose
// bytes are set aside are passed over.
std::optional<TapeLoader> IdentifyLoader(std::span<const FoundFile> files);

// What a tape whose only files are its boot holds, for the user: "this tape uses
// Cyberload, which nastro does not read yet".
std::string NothingFoundSentence(const TapeLoader& loader);

}  // namespace nastro::core
