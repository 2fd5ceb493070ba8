// What the image writers take: one program as a tape gives it, and the one error they throw.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace nastro::images {

inline constexpr std::size_t k_name_length = 16;

// A file name as PETSCII bytes: a tape name, padded with 0x20 or 0xA0.
using PetsciiName = std::array<uint8_t, k_name_length>;

struct ImageFile {
  PetsciiName name{};
  uint16_t load_address = 0x0801;
  std::vector<uint8_t> data;  // the program's bytes, without the load address
};

// An image that cannot be built: a disk that fills up, too many files, a name that does
// not fit. The message names the file or the field and the problem.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nastro::images
