// Tape names that nastro writes, from a .prg's file name or from --name.
//
// A C64 shows a tape name in its upper-case character set, where the bytes 0x20-0x5D
// (but 0x5C, the pound sign) look as they do in ASCII. nastro writes only those bytes,
// with letters upper-cased, so that a name reads the same on the machine, in nastro's
// reports and in a LOAD "NAME" typed on the keyboard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "program.h"

namespace nastro::cli {

// Space, digits, A-Z and the punctuation ASCII and the C64 share: !"#$%&'()*+,-./:;<=>?@[]
bool IsWritableNameByte(uint8_t byte);

// The default name: the file name without its extension, letters upper-cased, every
// other character (a whole UTF-8 sequence counts as one) as '-', cut to 16 bytes.
encode::TapeName NameFromFileStem(const std::filesystem::path& file);

// --name: letters upper-cased, padded with spaces. Anything longer than 16 bytes or
// holding a byte outside IsWritableNameByte is refused with the reason as a string.
std::variant<encode::TapeName, std::string> NameFromText(std::string_view text);

}  // namespace nastro::cli
