// What an encoder throws for a program its format cannot carry.
#pragma once

#include <stdexcept>

namespace nastro::encode {

class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nastro::encode
