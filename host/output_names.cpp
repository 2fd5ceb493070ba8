#include "output_names.h"

#include <string>

#include <fmt/format.h>

namespace nastro {
namespace {

constexpr uint8_t k_space = 0x20;
constexpr uint8_t k_shifted_space = 0xA0;
constexpr std::string_view k_kept_punctuation = " -_.()!+,";

bool IsAsciiAlnum(uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

bool IsKeptInFileName(uint8_t byte) {
  return IsAsciiAlnum(byte) || k_kept_punctuation.find(static_cast<char>(byte)) != std::string_view::npos;
}

void AppendEscaped(std::string& out, uint8_t byte) { out += fmt::format("#{:02X}", byte); }

}  // namespace

std::string FileStemForTapeName(std::span<const uint8_t> tape_name) {
  std::size_t length = tape_name.size();
  while (length > 0 && (tape_name[length - 1] == k_space || tape_name[length - 1] == k_shifted_space)) {
    --length;
  }
  std::string stem;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t byte = tape_name[i];
    // A leading dot would hide the file, and "." or ".." would name a directory.
    if (IsKeptInFileName(byte) && !(i == 0 && byte == '.')) {
      stem += static_cast<char>(byte);
    } else {
      AppendEscaped(stem, byte);
    }
  }
  return stem.empty() ? std::string("noname") : stem;
}

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      AppendEscaped(text, byte);
    }
  }
  return text;
}

std::string ProgramFileName(std::string_view stem, bool damaged) {
  return fmt::format("{}{}", stem, damaged ? ".bad.prg" : ".prg");
}

std::string StemRegistry::Claim(const std::string& stem) {
  std::string candidate = stem;
  for (int copy = 2; !m_taken.insert(candidate).second; ++copy) {
    candidate = fmt::format("{}~{}", stem, copy);
  }
  return candidate;
}

}  // namespace nastro
