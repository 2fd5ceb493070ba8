/*
 * Builds a T64 tape image in memory from a list of programs. BuildT64Image checks the tape name,
 * the file count, each file's end address and the total size before it allocates anything. It then
 * fills a zero-initialised buffer with the header, one directory entry per file, and each file's
 * bytes packed right after the directory in list order. A running offset ties each entry to where
 * its data lands.
 */
#include "t64_image.h"

#include <algorithm>
#include <limits>
#include <string>

#include "petscii.h"

namespace nastro::images {
namespace {

// Copied without a terminator: the zero-filled image supplies the padding, and the static_assert
// guarantees there is at least one zero byte.
constexpr std::string_view k_signature = "C64S tape image file";
constexpr std::size_t k_signature_field = 32;  // the signature, padded with zeros
static_assert(k_signature.size() < k_signature_field);
constexpr uint16_t k_version = 0x0101;
constexpr uint8_t k_normal_tape_file = 1;
constexpr uint8_t k_closed_prg = 0x82;
// The sum load address + size may equal this value but not pass it. For example, $0801 plus $F7FE
// bytes gives $FFFF and is accepted; one more byte gives $10000 and is rejected.
constexpr std::size_t k_last_end_address = 0xFFFF;

// Header offsets.
constexpr std::size_t k_header_version = 0x20;
constexpr std::size_t k_header_max_entries = 0x22;
constexpr std::size_t k_header_used_entries = 0x24;
constexpr std::size_t k_header_tape_name = 0x28;

// Directory entry offsets.
constexpr std::size_t k_entry_start = 0x02;
constexpr std::size_t k_entry_end = 0x04;
constexpr std::size_t k_entry_offset = 0x08;
constexpr std::size_t k_entry_name = 0x10;

// Low byte first, one byte per element of `field`; higher bytes that do not fit are dropped. For
// example, $0801 becomes 01 08.
void PutLittleEndian(std::span<uint8_t> field, uint64_t value) {
  for (uint8_t& byte : field) {
    byte = static_cast<uint8_t>(value);
    value >>= 8U;
  }
}

// Shifts of 12, 8, 4 and 0 give four upper-case digits, so $0801 becomes "$0801".
std::string HexAddress(uint16_t address) {
  constexpr std::string_view k_hex_digits = "0123456789ABCDEF";
  std::string text = "$";
  for (unsigned shift = 16; shift > 0; shift -= 4) {
    text += k_hex_digits[(static_cast<unsigned>(address) >> (shift - 4)) & 0x0FU];
  }
  return text;
}

}  // namespace

std::vector<uint8_t> BuildT64Image(std::span<const ImageFile> files, std::string_view tape_name) {
  // Converted before the file checks, so a bad tape name is reported even when the list is empty.
  const auto name = PetsciiFromText(tape_name, k_t64_tape_name_length, "tape name");
  if (files.empty()) {
    // Readers take a directory that says it holds nothing as a damaged one and read its
    // first entry anyway.
    throw ImageError("no files for the tape image: a T64 holds at least one");
  }
  // Both header counts are 16-bit fields.
  if (files.size() > std::numeric_limits<uint16_t>::max()) {
    throw ImageError("more than 65535 files for one tape image (" + std::to_string(files.size()) +
                     " given)");
  }
  std::size_t size = k_t64_header_size + files.size() * k_t64_entry_size;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const ImageFile& file = files[index];
    // The directory holds the address after the last byte in 16 bits, so a file can reach
    // $FFFE at most, not $FFFF: an end address of $0000 reads as an empty file.
    if (file.load_address + file.data.size() > k_last_end_address) {
      throw ImageError("file " + std::to_string(index + 1) + " \"" + NameForDisplay(file.name) +
                       "\": " + std::to_string(file.data.size()) + " bytes from " +
                       HexAddress(file.load_address) +
                       " end past $FFFE, beyond what a T64 directory can hold");
    }
    size += file.data.size();
  }
  // Data offsets are 4-byte fields.
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw ImageError("tape image of " + std::to_string(size) +
                     " bytes: over the 4 GiB a T64 can address");
  }

  // Zeros stand for every field left unwritten.
  std::vector<uint8_t> image(size, 0);
  const std::span<uint8_t> header(image.data(), k_t64_header_size);
  std::copy(k_signature.begin(), k_signature.end(), header.begin());
  PutLittleEndian(header.subspan(k_header_version, 2), k_version);
  // Maximum and used counts are equal, so there are no spare entries.
  PutLittleEndian(header.subspan(k_header_max_entries, 2), files.size());
  PutLittleEndian(header.subspan(k_header_used_entries, 2), files.size());
  const auto name_field = header.subspan(k_header_tape_name, k_t64_tape_name_length);
  std::fill(name_field.begin(), name_field.end(), k_petscii_space);
  std::copy(name.begin(), name.end(), name_field.begin());

  // Data begins after the directory; with two files that is 64 + 2 × 32 = 128.
  std::size_t offset = k_t64_header_size + files.size() * k_t64_entry_size;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const ImageFile& file = files[index];
    const auto entry =
        std::span(image).subspan(k_t64_header_size + index * k_t64_entry_size, k_t64_entry_size);
    entry[0] = k_normal_tape_file;
    entry[1] = k_closed_prg;
    PutLittleEndian(entry.subspan(k_entry_start, 2), file.load_address);
    PutLittleEndian(entry.subspan(k_entry_end, 2), file.load_address + file.data.size());
    PutLittleEndian(entry.subspan(k_entry_offset, 4), offset);
    // Spaces replace whichever padding the name came with.
    const PetsciiName padded = Repad(file.name, k_petscii_space);
    std::copy(padded.begin(), padded.end(), entry.begin() + k_entry_name);
    std::copy(file.data.begin(), file.data.end(),
              image.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += file.data.size();
  }
  return image;
}

}  // namespace nastro::images
