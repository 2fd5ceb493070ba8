// Both recorded copies of a block, read as one: the repeat stands in for each byte that
// the first copy got wrong.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_copy.h"

namespace tl_maple {

class MergedBlock {
 public:
  MergedBlock() = default;
  // primary is the copy read first (the repeat itself when the first copy was lost);
  // backup is its repeat, or null.
  MergedBlock(const BlockCopy* primary, const BlockCopy* backup) noexcept
      : m_copies{primary, backup} {}

  [[nodiscard]] bool Has(std::size_t index) const noexcept {
    for (const BlockCopy* copy : m_copies) {
      if (copy != nullptr && copy->Has(index)) return true;
    }
    return false;
  }

  // The first sound copy of the byte; when neither copy is sound, the first copy's byte.
  [[nodiscard]] uint8_t At(std::size_t index) const noexcept {
    for (const BlockCopy* copy : m_copies) {
      if (copy != nullptr && copy->Has(index) && copy->Sound(index)) return copy->Byte(index);
    }
    for (const BlockCopy* copy : m_copies) {
      if (copy != nullptr && copy->Has(index)) return copy->Byte(index);
    }
    return 0;
  }

  // True when bytes 0..length-1 and the checksum at `length` are all on tape and the
  // checksum is their XOR.
  [[nodiscard]] bool ChecksumMatches(std::size_t length) const noexcept {
    uint8_t sum = 0;
    for (std::size_t index = 0; index < length; ++index) {
      if (!Has(index)) return false;
      sum = static_cast<uint8_t>(sum ^ At(index));
    }
    return Has(length) && At(length) == sum;
  }

 private:
  const BlockCopy* m_copies[2] = {nullptr, nullptr};
};

}  // namespace tl_maple
