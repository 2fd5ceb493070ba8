/*
 * Builds tape names only from bytes that the C64 shows as they look in ASCII. NameFromFileStem
 * never fails: it upper-cases, puts '-' for anything else and stops at the name length.
 * NameFromText refuses bad input instead and returns the reason as text. Both pass the folded
 * bytes to encode::Program::MakeName.
 */
#include "tape_name_input.h"

#include <fmt/format.h>

namespace nastro::cli {
namespace {

constexpr uint8_t k_pound = 0x5C;
constexpr uint8_t k_last_writable = 0x5D;  // ']'
constexpr char k_stand_in = '-';

// Only ASCII a–z are folded; bytes above 0x7F stay as they are and IsWritableNameByte then rejects
// them.
uint8_t UpperCase(uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
}

bool IsUtf8Continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool IsWritableNameByte(uint8_t byte) {
  return byte >= 0x20 && byte <= k_last_writable && byte != k_pound;
}

encode::TapeName NameFromFileStem(const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  std::string folded;
  for (std::size_t i = 0; i < stem.size() && folded.size() < encode::k_tape_name_length; ++i) {
    const uint8_t byte = UpperCase(static_cast<uint8_t>(stem[i]));
    if (IsWritableNameByte(byte)) {
      folded.push_back(static_cast<char>(byte));
      continue;
    }
    folded.push_back(k_stand_in);
    while (i + 1 < stem.size() && IsUtf8Continuation(static_cast<uint8_t>(stem[i + 1]))) ++i;
  }
  return encode::Program::MakeName(folded);
}

std::variant<encode::TapeName, std::string> NameFromText(std::string_view text) {
  // Counted in raw bytes before folding; folding maps byte to byte, so the count holds.
  if (text.size() > encode::k_tape_name_length) {
    return fmt::format("is {} bytes long; a tape name holds at most {}", text.size(),
                       encode::k_tape_name_length);
  }
  std::string upper;
  for (const char c : text) {
    const uint8_t byte = UpperCase(static_cast<uint8_t>(c));
    if (!IsWritableNameByte(byte)) {
      return fmt::format(
          "holds the byte 0x{:02X}; a tape name takes letters, digits, space and "
          "!\"#$%&'()*+,-./:;<=>?@[]",
          byte);
    }
    upper.push_back(static_cast<char>(byte));
  }
  return encode::Program::MakeName(upper);
}

}  // namespace nastro::cli
