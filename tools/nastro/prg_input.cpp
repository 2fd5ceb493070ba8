/*
 * TapeKindOf tells whether a file given as a program is really a tape. It compares the file's
 * first bytes with the two TAP signatures, then tries to open the file as an audio tape.
 * ReadPrgFile reads at most one byte more than the largest program, checks the length, and splits
 * the first two bytes off as the load address.
 */
#include "prg_input.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "tap_reader.h"
#include "tape_file.h"

namespace nastro::cli {
namespace {

constexpr std::size_t k_address_bytes = 2;

}  // namespace

std::optional<std::string> TapeKindOf(const std::filesystem::path& path) {
  std::array<char, k_tap_magic.size()> magic{};
  // A file that is shorter than the signature, or that cannot be opened, leaves the rest of the
  // array as zeros and throws nothing.
  std::ifstream(path, std::ios::binary).read(magic.data(), magic.size());
  const std::string_view head(magic.data(), magic.size());
  if (head == k_tap_magic) return "TAP";
  if (head == k_c16_tap_magic) return "C16 TAP";
  try {
    // A fixed polarity: only the container is wanted, not a look at the signal.
    const TapeFile tape = TapeFile::Open(path, AudioOptions{0, false});
    return tape.info().container + " audio";
  } catch (const TapeError&) {
    return std::nullopt;
  }
}

encode::Program ReadPrgFile(const std::filesystem::path& path, const std::string& label) {
  std::error_code error;
  // A folder gets its own message rather than a generic read error.
  if (std::filesystem::is_directory(path, error)) {
    throw PrgInputError(label + ": is a folder, not a .prg file");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw PrgInputError(
        fmt::format("{}: cannot read: {}", label, std::generic_category().message(errno)));
  }

  // Read one byte past the largest program, so a bigger file is refused without
  // reading all of it.
  std::vector<char> bytes(k_address_bytes + k_max_program_bytes + 1);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) {
    throw PrgInputError(
        fmt::format("{}: cannot read: {}", label, std::generic_category().message(errno)));
  }
  // A short file stops the read with eof and failbit but not badbit, so gcount gives the length
  // read and only bad() above counts as a failure.
  const auto size = static_cast<std::size_t>(file.gcount());

  if (size < k_address_bytes) {
    throw PrgInputError(
        fmt::format("{}: is {} bytes long, too short for a .prg file (2-byte load "
                    "address, then the program)",
                    label, size));
  }
  if (size == k_address_bytes)
    throw PrgInputError(label + ": holds a load address but no program bytes");
  // With the largest program, 2 + 65535 bytes fill the buffer exactly; reading 65538 bytes means
  // the file is too big.
  if (size > k_address_bytes + k_max_program_bytes) {
    throw PrgInputError(
        fmt::format("{}: holds more than {} program bytes, more than a file on tape "
                    "can hold",
                    label, k_max_program_bytes));
  }

  encode::Program program;
  // The load address is little-endian: bytes 01 08 give $0801.
  program.load_address =
      static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
  program.data.assign(bytes.begin() + k_address_bytes,
                      bytes.begin() + static_cast<std::ptrdiff_t>(size));
  return program;
}

}  // namespace nastro::cli
