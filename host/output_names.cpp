/*
 * Turns tape names and tape file names into file-name stems by escaping them byte by byte, and
 * builds .prg names from them. NameRegistry makes names unique within one place by inserting ~2,
 * ~3 and so on, and it compares names with letter case folded. FolderNames chains ProgramStem, the
 * suffix chosen from the file's status, and a registry.
 */
#include "output_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "file_status.h"
#include "scanner.h"

namespace nastro {
namespace {

constexpr uint8_t k_space = 0x20;
constexpr uint8_t k_shifted_space = 0xA0;
constexpr uint8_t k_first_printable = 0x20;
constexpr uint8_t k_delete = 0x7F;
// Forbidden in Windows file names; '/' also on Linux and macOS, ':' in the macOS Finder.
constexpr std::string_view k_unsafe = "/\\:*?\"<>|";
// Names Windows gives to devices, whatever the extension after them.
constexpr std::array<std::string_view, 24> k_device_names = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3",   "com4",
    "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2",   "lpt3",
    "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};

// Only ASCII A-Z are lowered; bytes from 0x80 are left as they are, whatever the locale.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::string Escaped(uint8_t byte) {
  return fmt::format("#{:02X}", byte);
}

// Only trailing padding is dropped: a name that is all 0x20/0xA0 gives 0, and an inner space
// stays.
std::size_t PaddedLength(std::span<const uint8_t> tape_name) {
  std::size_t length = tape_name.size();
  while (length > 0 &&
         (tape_name[length - 1] == k_space || tape_name[length - 1] == k_shifted_space)) {
    --length;
  }
  return length;
}

bool IsDeviceName(std::string_view stem) {
  // Only the part before the first dot, less its trailing spaces, is compared, so "con.prg" and
  // "CON .x" both count as device names.
  std::string_view base = stem.substr(0, stem.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = Lowercase(base);
  return std::find(k_device_names.begin(), k_device_names.end(), lower) != k_device_names.end();
}

// Each byte as itself or #XX, so the whole is a file-name stem safe on every system.
std::string SafeStem(std::span<const uint8_t> bytes, bool keep_high_bytes) {
  std::string stem;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = bytes[i];
    const bool last = i + 1 == bytes.size();
    const bool printable = byte >= k_first_printable && byte != k_delete &&
                           (byte < 0x80 || keep_high_bytes) &&
                           k_unsafe.find(static_cast<char>(byte)) == std::string_view::npos;
    // A leading dot hides the file ("." and ".." name folders); Windows drops a trailing
    // dot or space, so "A." and "A" would be one file there.
    const bool misplaced = (i == 0 && byte == '.') || (last && (byte == '.' || byte == ' '));
    // For the bytes "A." the trailing dot is misplaced, so the stem is "A#2E".
    stem += printable && !misplaced ? std::string(1, static_cast<char>(byte)) : Escaped(byte);
  }
  if (IsDeviceName(stem)) {
    // Spelling out the device name's last letter keeps the name readable.
    const std::size_t end = stem.find_first_of(". ");
    // `at` is the device name's last letter: for "NUL", find gives npos, so at is 2 and the stem
    // becomes "NU#4C", no longer a device name.
    const std::size_t at = (end == std::string::npos ? stem.size() : end) - 1;
    stem.replace(at, 1, Escaped(static_cast<uint8_t>(stem[at])));
  }
  return stem;
}

}  // namespace

std::string FileStemForTapeName(std::span<const uint8_t> tape_name) {
  // High bytes are escaped here, because PETSCII graphics and shifted letters are not the user's
  // own text.
  return SafeStem(tape_name.first(PaddedLength(tape_name)), false);
}

std::string TapeStem(const std::filesystem::path& tape) {
  if (tape.empty()) return "stdin";
  const std::string name = tape.filename().stem().string();
  const std::string stem =
      SafeStem(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), true);
  return stem.empty() ? "tape" : stem;
}

std::string UnnamedStem(std::string_view tape_stem, std::size_t number_on_tape) {
  // The width of two is a minimum: 4 gives "04", and 123 gives "123".
  return fmt::format("{}-{:02}", tape_stem, number_on_tape);
}

std::string ProgramStem(const FoundFile& file, std::string_view tape_stem,
                        std::size_t number_on_tape) {
  const std::string named = FileStemForTapeName(file.name);
  std::string stem = named.empty() ? UnnamedStem(tape_stem, number_on_tape) : named;
  if (!file.role.empty()) stem += " (" + file.role + ")";
  return stem;
}

std::string TapeNameText(std::span<const uint8_t> tape_name) {
  const std::span<const uint8_t> name = tape_name.first(PaddedLength(tape_name));
  return PrintableText(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    // This is for display, so / : * and the other unsafe file-name characters are kept; only
    // control bytes, DEL and bytes from 0x80 up are escaped.
    if (byte >= k_first_printable && byte < k_delete) {
      text += c;
    } else {
      text += Escaped(byte);
    }
  }
  return text;
}

std::string_view ProgramSuffix(bool damaged) {
  return damaged ? ".bad.prg" : ".prg";
}

std::string ProgramFileName(std::string_view stem, bool damaged) {
  return fmt::format("{}{}", stem, ProgramSuffix(damaged));
}

std::string NameRegistry::Folded(std::string_view name) const {
  if (!m_rules.petscii) return Lowercase(name);
  std::string folded(name);
  for (char& c : folded) {
    const auto code = static_cast<uint8_t>(c);
    if ((code >= 0x61 && code <= 0x7A) || (code >= 0xC1 && code <= 0xDA)) {
      // Keeping the low five bits and setting 0x40 maps both lower ranges onto 0x41-0x5A: 0xC1
      // gives 0x01 | 0x40 = 0x41, and 0x7A gives 0x5A.
      c = static_cast<char>((code & 0x1FU) | 0x40U);
    }
  }
  return folded;
}

std::string NameRegistry::Claim(std::string_view stem, std::string_view suffix) {
  for (int copy = 1;; ++copy) {
    const std::string mark = copy == 1 ? std::string() : fmt::format("{}{}", m_rules.mark, copy);
    // The stem gets what the mark and suffix leave: with max_length 16, ".prg" and "~2", it keeps
    // 10 bytes. The min keeps the subtraction from going below zero.
    const std::size_t room =
        m_rules.max_length - std::min(m_rules.max_length, mark.size() + suffix.size());
    std::string name = fmt::format("{}{}{}", stem.substr(0, room), mark, suffix);
    // The folded whole name is stored, so "a" after "A.prg" fails as "a.prg" and is given
    // "a~2.prg" on the next round.
    if (m_taken.insert(Folded(name)).second) return name;
  }
}

std::string FolderNames::Claim(const FoundFile& file, std::string_view tape_stem,
                               std::size_t number_on_tape) {
  // The file's status picks ".bad.prg" or ".prg", so a damaged and a clean file with the same stem
  // claim different names.
  return m_taken.Claim(ProgramStem(file, tape_stem, number_on_tape),
                       ProgramSuffix(IsDamaged(file.status)));
}

}  // namespace nastro
