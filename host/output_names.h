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
#include <filesystem>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace nastro {

struct FoundFile;

// The tape name as a file-name stem: trailing 0x20/0xA0 padding dropped; printable ASCII
// kept but for / \ : * ? " < > |; those, control bytes and every byte from 0x80 up (PETSCII
// graphics and shifted letters) as #XX; a leading '.', a trailing '.' or ' ', and the last
// letter of a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also before a dot)
// as #XX too. Empty for a name that is all padding.
std::string FileStemForTapeName(std::span<const uint8_t> tape_name);

// What a tape's file gives the names of its output: the file name without its extension,
// made safe by the same rules as tape names (bytes from 0x80 up are kept: they are the
// user's own file name); "tape" when it has none, "stdin" for standard input (an empty
// path). It names the tape's folder and its files without a name.
std::string TapeStem(const std::filesystem::path& tape);

// The stem for a file whose tape name is empty: the tape's stem and the file's place
// among the tape's files, counted from 1, as two digits or more: "example-04" for the
// fourth file of example.tap.
std::string UnnamedStem(std::string_view tape_stem, std::size_t number_on_tape);

// The stem of a file found: its tape name (FileStemForTapeName), else UnnamedStem; a file
// with a role, such as a chiocciola loader, gets it after the name ("NAME (loader)") so
// that the program it loads keeps the name.
std::string ProgramStem(const FoundFile& file, std::string_view tape_stem,
                        std::size_t number_on_tape);

// The tape name as text for people and JSON: padding dropped, printable ASCII as it is,
// every other byte as #XX.
std::string TapeNameText(std::span<const uint8_t> tape_name);

// Bytes shown on a terminal or in JSON: printable ASCII as it is, every other byte as #XX,
// so PETSCII control codes can neither move the cursor nor break UTF-8.
std::string PrintableText(std::string_view bytes);

// The final file name: stem + ".prg", or stem + ".bad.prg" for a damaged file.
std::string ProgramFileName(std::string_view stem, bool damaged);
std::string_view ProgramSuffix(bool damaged);

// Hands out names unique within one place (a folder, a folder of the page's ZIP, the
// directory of a disk image): the first "NAME" stays, later ones become "NAME~2",
// "NAME~3" and so on, the mark going between the stem and the suffix (".bad.prg"). The
// whole name is claimed, not the stem: a damaged "A" (A.bad.prg) and a clean "A.bad"
// stay apart. Names that differ only in letter case count as the same, since they name
// one file on macOS and Windows (and look alike in a C64's directory listing).
class NameRegistry {
 public:
  struct Rules {
    std::string_view mark = "~";
    // Bytes a whole name may take; the stem is cut to make room for the mark and suffix.
    std::size_t max_length = std::numeric_limits<std::size_t>::max();
    // PETSCII names: the capitals at 0x41-0x5A, 0x61-0x7A and 0xC1-0xDA count as one letter.
    bool petscii = false;
  };

  NameRegistry() = default;
  explicit NameRegistry(Rules rules) : m_rules(rules) {}

  std::string Claim(std::string_view stem, std::string_view suffix = {});

 private:
  [[nodiscard]] std::string Folded(std::string_view name) const;

  Rules m_rules;
  std::set<std::string> m_taken;  // folded
};

// The names of the files written into one folder: ProgramStem, then ProgramFileName,
// made unique by a NameRegistry.
class FolderNames {
 public:
  std::string Claim(const FoundFile& file, std::string_view tape_stem, std::size_t number_on_tape);

 private:
  NameRegistry m_taken;
};

}  // namespace nastro
