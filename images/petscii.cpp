#include "petscii.h"

#include <algorithm>

namespace nastro::images {
namespace {

// The ASCII characters whose PETSCII code is the same: space to '[' and ']'. '\\', '^'
// and '_' sit at the same codes as the pound sign and the two arrows, so they are not.
bool SharedWithAscii(uint8_t code) {
  return (code >= 0x20 && code <= 0x5B) || code == 0x5D;
}

// Printable ASCII quoted; anything else (a control code, a byte of UTF-8) by its value.
std::string DescribeCharacter(uint8_t code) {
  if (code >= 0x20 && code < 0x7F) return std::string("'") + static_cast<char>(code) + "'";
  constexpr std::string_view k_hex_digits = "0123456789ABCDEF";
  return std::string("byte 0x") + k_hex_digits[code >> 4U] + k_hex_digits[code & 0x0FU];
}

}  // namespace

std::vector<uint8_t> PetsciiFromText(std::string_view text, std::size_t max_length,
                                     std::string_view field) {
  if (text.size() > max_length) {
    throw ImageError(std::string(field) + " \"" + std::string(text) + "\" is longer than " +
                     std::to_string(max_length) + " characters");
  }
  std::vector<uint8_t> petscii;
  petscii.reserve(text.size());
  for (const char character : text) {
    auto code = static_cast<uint8_t>(character);
    if (code >= 'a' && code <= 'z') code = static_cast<uint8_t>(code - 'a' + 'A');
    if (!SharedWithAscii(code)) {
      throw ImageError(std::string(field) + " \"" + std::string(text) +
                       "\": " + DescribeCharacter(code) + " has no PETSCII equivalent");
    }
    petscii.push_back(code);
  }
  return petscii;
}

std::span<const uint8_t> TrimPadding(std::span<const uint8_t> name) {
  std::size_t length = name.size();
  while (length > 0 &&
         (name[length - 1] == k_petscii_space || name[length - 1] == k_petscii_shifted_space)) {
    --length;
  }
  return name.first(length);
}

PetsciiName Repad(const PetsciiName& name, uint8_t pad) {
  PetsciiName padded;
  padded.fill(pad);
  const auto trimmed = TrimPadding(name);
  std::copy(trimmed.begin(), trimmed.end(), padded.begin());
  return padded;
}

std::string NameForDisplay(std::span<const uint8_t> name) {
  std::string text;
  for (const uint8_t code : TrimPadding(name)) {
    // 0xC1-0xDA are the capitals again in the upper half.
    if (code >= 0xC1 && code <= 0xDA) {
      text += static_cast<char>(code - 0xC1 + 'A');
    } else {
      text += SharedWithAscii(code) ? static_cast<char>(code) : '?';
    }
  }
  return text;
}

}  // namespace nastro::images
