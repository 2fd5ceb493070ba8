// File names for the programs found on a tape.
//
// Tape names are 16 bytes of PETSCII padded with spaces or shifted spaces. A name keeps
// every character that is safe in a file name on Linux, macOS and Windows alike; only
// what one of them forbids or mangles is spelt as #XX (the byte in hex). So the result
// can never hold a path separator, start with a dot, end in a dot or a space, or be a name
// Windows reserves for a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace nastro {

// The tape name as a file-name stem: trailing 0x20/0xA0 padding dropped; printable ASCII
// kept but for / \ : * ? " < > |; those, control bytes and every byte from 0x80 up (PETSCII
// graphics and shifted letters) as #XX; a leading '.', a trailing '.' or ' ', and the last
// letter of a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also before a dot)
// as #XX too. Empty for a name that is all padding.
std::string FileStemForTapeName(std::span<const uint8_t> tape_name);

// The stem for a file whose tape name is empty: the tape's file stem and the file's place
// among the tape's files, counted from 1, as two digits or more: "example-04" for the
// fourth file of example.tap. The tape's stem is made safe by the same rules (bytes from
// 0x80 up are kept there: they are the user's own file name); "tape" when it has none.
std::string UnnamedStem(std::string_view tape_label, std::size_t index_on_tape);

// The tape name as text for people and JSON: padding dropped, printable ASCII as it is,
// every other byte as #XX.
std::string TapeNameText(std::span<const uint8_t> tape_name);

// Bytes shown on a terminal or in JSON: printable ASCII as it is, every other byte as #XX,
// so PETSCII control codes can neither move the cursor nor break UTF-8.
std::string PrintableText(std::string_view bytes);

// The final file name: stem + ".prg", or stem + ".bad.prg" for a damaged file.
std::string ProgramFileName(std::string_view stem, bool damaged);

// Hands out stems unique within one run: the first "NAME" stays, later ones become
// "NAME~2", "NAME~3" and so on. Stems that differ only in letter case count as the same,
// since they name one file on macOS and Windows.
class StemRegistry {
 public:
  std::string Claim(const std::string& stem);

 private:
  std::set<std::string> m_taken;  // lower-cased
};

}  // namespace nastro
