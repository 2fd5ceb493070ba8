// File names for the programs found on a tape.
//
// Tape names are 16 bytes of PETSCII padded with spaces or shifted spaces. Only a small
// set of characters is safe on every file system and in every shell, so everything else
// is spelt as #XX; the result can never hold a path separator, start with a dot or be
// empty.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace nastro {

// The tape name as a file-name stem: trailing 0x20/0xA0 dropped; letters, digits, space and
// -_.()!+, kept; every other byte as #XX; a leading '.' as #2E; empty as "noname".
std::string FileStemForTapeName(std::span<const uint8_t> tape_name);

// Bytes shown on a terminal or in JSON: printable ASCII as it is, every other byte as #XX,
// so PETSCII control codes can neither move the cursor nor break UTF-8.
std::string PrintableText(std::string_view bytes);

// The final file name: stem + ".prg", or stem + ".bad.prg" for a damaged file.
std::string ProgramFileName(std::string_view stem, bool damaged);

// Hands out stems unique within one run: the first "NAME" stays, later ones become
// "NAME~2", "NAME~3" and so on.
class StemRegistry {
 public:
  std::string Claim(const std::string& stem);

 private:
  std::set<std::string> m_taken;
};

}  // namespace nastro
