// Both recorded copies of a block, read as one, and what they prove about its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "block_copy.h"

namespace tl_maple {

// What the copies say of a block's payload.
struct BlockCheck {
  // The XOR of the bytes matches the checksum after them.
  bool checksum = false;
  // Bytes that both copies read cleanly, with different values.
  std::size_t conflicts = 0;
  // Bytes that no copy read cleanly.
  std::size_t unread = 0;
  // Bytes that some copy read cleanly.
  std::size_t read = 0;
  // One copy read every byte cleanly on its own.
  bool one_copy_whole = false;
  // Both copies were found.
  bool both_copies = false;
  // Payload bytes from the first up to where the tape ended, the same in each copy or
  // the length when some copy went on to its end.
  int32_t on_tape = 0;
  // The tape ended (the host said stop) before any copy reached the end of the block.
  bool cut = false;

  // Every byte read cleanly, the copies agreeing, the checksum matching.
  [[nodiscard]] bool verified() const noexcept { return checksum && conflicts == 0 && unread == 0; }
};

class MergedBlock {
 public:
  MergedBlock() = default;
  // The copies must already be placed for `length` payload bytes (the block's bytes and
  // the checksum after them). primary is the copy read first; either may be null.
  MergedBlock(const BlockCopy* primary, const BlockCopy* backup, int32_t length) noexcept
      : m_copies{primary, backup}, m_length(length) {}

  [[nodiscard]] int32_t length() const noexcept { return m_length; }

  // The byte both copies give, else the one copy that read it cleanly, else a damaged
  // reading, else 0. Where both read it cleanly and differ, the copy that makes the
  // checksum hold is taken (see Check).
  [[nodiscard]] uint8_t At(int32_t index) const noexcept {
    return Pick(Read(0, index), Read(1, index), m_prefer_backup);
  }

  // Checks the payload. Where the copies disagree and the first copy's bytes fail the
  // checksum, the repeat's are tried; whichever passes is what At hands out, but a file
  // whose copies disagree is never taken as verified.
  BlockCheck Check() noexcept {
    BlockCheck check;
    bool whole[2] = {Present(0), Present(1)};
    uint8_t sum_first = 0;
    uint8_t sum_second = 0;
    for (int32_t index = 0; index < m_length; ++index) {
      const Reading first = Read(0, index);
      const Reading second = Read(1, index);
      const bool first_sound = first.kind == ReadingKind::Sound;
      const bool second_sound = second.kind == ReadingKind::Sound;
      whole[0] = whole[0] && first_sound;
      whole[1] = whole[1] && second_sound;
      if (!first_sound && !second_sound) {
        ++check.unread;
      } else {
        ++check.read;
      }
      if (first_sound && second_sound && first.value != second.value) ++check.conflicts;
      // The last byte is the checksum: the XOR of all of them is 0 when it holds.
      sum_first = static_cast<uint8_t>(sum_first ^ Pick(first, second, false));
      sum_second = static_cast<uint8_t>(sum_second ^ Pick(first, second, true));
    }
    m_prefer_backup = sum_first != 0 && sum_second == 0;
    check.checksum = m_length > 0 && (sum_first == 0 || sum_second == 0);
    check.one_copy_whole = m_length > 0 && (whole[0] || whole[1]);
    check.both_copies = Present(0) && Present(1);
    for (const BlockCopy* copy : m_copies) {
      if (copy == nullptr) continue;
      const int32_t reach = copy->end() == CopyEnd::Cut ? copy->Reach() : m_length;
      check.on_tape = std::max(check.on_tape, std::min(reach, m_length));
    }
    check.cut = check.on_tape < m_length;
    return check;
  }

 private:
  // The byte both copies give, else the one copy that read it cleanly, else a damaged
  // reading, else 0. Where both read it cleanly and differ, `backup` says which.
  static uint8_t Pick(Reading first, Reading second, bool backup) noexcept {
    if (first.kind == ReadingKind::Sound && second.kind == ReadingKind::Sound) {
      return backup ? second.value : first.value;
    }
    if (first.kind == ReadingKind::Sound) return first.value;
    if (second.kind == ReadingKind::Sound) return second.value;
    if (first.kind == ReadingKind::Unsound) return first.value;
    return second.value;
  }

  [[nodiscard]] bool Present(int which) const noexcept { return m_copies[which] != nullptr; }
  [[nodiscard]] Reading Read(int which, int32_t index) const noexcept {
    return Present(which) ? m_copies[which]->At(index) : Reading{};
  }

  const BlockCopy* m_copies[2] = {nullptr, nullptr};
  int32_t m_length = 0;
  bool m_prefer_backup = false;
};

}  // namespace tl_maple
