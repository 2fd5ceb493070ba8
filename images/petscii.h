// PETSCII for names: the one place where text a user types becomes PETSCII (disk names,
// disk IDs, tape names) and where tape names are trimmed, re-padded and shown in messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_file.h"

namespace nastro::images {

inline constexpr uint8_t k_petscii_space = 0x20;
inline constexpr uint8_t k_petscii_shifted_space = 0xA0;

// `text` in PETSCII, upper case: letters of either case become the capitals the C64 shows
// after power-on (0x41-0x5A); digits, space and the punctuation PETSCII shares with ASCII
// keep their codes. Throws ImageError naming `field` for a character PETSCII lacks (such
// as '_', '~' or anything outside ASCII) or for text longer than `max_length`.
std::vector<uint8_t> PetsciiFromText(std::string_view text, std::size_t max_length,
                                     std::string_view field);

// The name without its trailing padding, 0x20 and 0xA0 alike: tapes pad with either.
std::span<const uint8_t> TrimPadding(std::span<const uint8_t> name);

// The name trimmed of its padding and padded again to 16 bytes with `pad`.
PetsciiName Repad(const PetsciiName& name, uint8_t pad);

// The trimmed name as ASCII for messages; bytes with no ASCII look-alike show as '?'.
std::string NameForDisplay(std::span<const uint8_t> name);

}  // namespace nastro::images
