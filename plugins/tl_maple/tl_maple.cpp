// tl_maple: the standard Commodore ROM tape format ("Commodore standard").
//
// A file is a header block and a data block, each recorded twice: first counted down
// 0x89..0x81, then repeated counted down 0x09..0x01. The header block is 192 bytes: a
// type, start and end address (low byte first), the 16-byte name and padding.
//
// Both copies of a block are read before anything is delivered, because the host serves
// pulses only once and in order: FindHeader reads the header's two copies and then the
// data block's two copies into two module-level buffers (each bounded by the largest
// program, 64 KiB and its checksum). ReadByte reads no pulses: it hands out the merged
// bytes, and the call that hands out the last one reports the verdict on header and data.
// Nothing is kept between searches: a block read past the end of one file is dropped and
// found again, from its repeat, by the next search.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "block_copy.h"
#include "merged_block.h"
#include "plugin_record.h"
#include "pulse_reader.h"
#include "reports.h"

namespace {

using namespace plugindef;
using namespace tl_maple;

constexpr std::size_t k_header_length = 192;
constexpr std::size_t k_start_offset = 1;
constexpr std::size_t k_end_offset = 3;
constexpr std::size_t k_name_offset = 5;
constexpr uint8_t k_type_relocatable_program = 1;
constexpr uint8_t k_type_program = 3;
constexpr uint8_t k_last_block_type = 5;
// Payload length of a copy, checksum included, may be off by a slot or two where the
// end marker was damaged.
constexpr std::size_t k_length_tolerance = 2;
// A repeat follows its first copy after 79 short pulses. One not begun within this many
// pulses is taken as lost: well before the next block's leader (thousands of pulses) ends,
// and before the end of the trailer (256 pulses) that closes a tape, so that a file whose
// repeat is lost there is still reported before the tape runs out.
constexpr std::size_t k_repeat_search_pulses = 200;
constexpr std::size_t k_unbounded = static_cast<std::size_t>(-1);

struct FileState {
  MergedBlock data;
  std::size_t length = 0;
  std::size_t position = 0;
  bool sound = false;
};

BlockCopy g_copies[2];
PulseReader g_reader;
FileState g_file;

BlockCopy& OtherCopy(const BlockCopy& used) noexcept {
  return &used == &g_copies[0] ? g_copies[1] : g_copies[0];
}

bool LengthsAgree(std::size_t a, std::size_t b) noexcept {
  return (a > b ? a - b : b - a) <= k_length_tolerance;
}

// Reads what follows a first copy. Sets repeat when that is the copy's repeat; sets
// carried when it is another block's first copy (the repeat was lost). False on a stop.
bool ReadRepeat(const BlockCopy& first, BlockCopy*& repeat, BlockCopy*& carried) noexcept {
  BlockCopy& next = OtherCopy(first);
  const ReadResult result = ReadBlockCopy(g_reader, next, k_repeat_search_pulses);
  if (result == ReadResult::Stopped) return false;
  if (result == ReadResult::Found) {
    if (next.repeat && LengthsAgree(next.payload_length(), first.payload_length())) {
      repeat = &next;
    } else {
      carried = &next;
    }
  }
  return true;
}

bool IsHeaderLength(std::size_t payload_length) noexcept {
  return LengthsAgree(payload_length, k_header_length + 1);
}

bool IsProgramHeader(const MergedBlock& block, const BlockCopy& primary,
                     const BlockCopy* backup) noexcept {
  const bool header_length = IsHeaderLength(primary.payload_length()) ||
                             (backup != nullptr && IsHeaderLength(backup->payload_length()));
  if (!header_length || !block.Has(k_name_offset + k_name_length)) return false;
  const uint8_t type = block.At(0);
  return type == k_type_relocatable_program || type == k_type_program;
}

// A copy met where a data block was due that is in fact a header: the data block was
// lost, and this belongs to the next file.
bool LooksLikeHeader(const BlockCopy& copy, std::size_t data_length) noexcept {
  if (!IsHeaderLength(copy.payload_length()) || IsHeaderLength(data_length + 1)) return false;
  return copy.Sound(0) && copy.Byte(0) >= 1 && copy.Byte(0) <= k_last_block_type;
}

uint16_t WordAt(const MergedBlock& block, std::size_t offset) noexcept {
  return static_cast<uint16_t>(block.At(offset) | (block.At(offset + 1) << 8));
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_file = FileState{};
  g_reader.Begin();
  BlockCopy* carried = nullptr;
  for (;;) {
    BlockCopy* primary = std::exchange(carried, nullptr);
    if (primary == nullptr) {
      primary = &g_copies[0];
      if (ReadBlockCopy(g_reader, *primary, k_unbounded) != ReadResult::Found) return;
    }
    BlockCopy* backup = nullptr;
    if (!primary->repeat && !ReadRepeat(*primary, backup, carried)) return;

    const MergedBlock header_block(primary, backup);
    if (!IsProgramHeader(header_block, *primary, backup)) continue;
    const uint16_t start = WordAt(header_block, k_start_offset);
    const uint16_t end = WordAt(header_block, k_end_offset);
    uint8_t name[k_name_length];
    for (std::size_t i = 0; i < k_name_length; ++i) name[i] = header_block.At(k_name_offset + i);
    const bool header_sound = header_block.ChecksumMatches(k_header_length);

    // The header's copies are spent; both buffers are free but a carried copy's.
    const auto length = static_cast<uint16_t>(end - start);
    BlockCopy* data_primary = std::exchange(carried, nullptr);
    if (data_primary == nullptr) {
      data_primary = &g_copies[0];
      if (ReadBlockCopy(g_reader, *data_primary, k_unbounded) != ReadResult::Found) return;
    }
    BlockCopy* data_backup = nullptr;
    if (LooksLikeHeader(*data_primary, length)) {
      data_primary = nullptr;
    } else if (!data_primary->repeat) {
      // A stop here, typically a recording that ends in the last repeat, leaves a whole
      // first copy: it is handed over alone rather than thrown away.
      BlockCopy* dropped = nullptr;
      ReadRepeat(*data_primary, data_backup, dropped);
    }

    g_file.data = MergedBlock(data_primary, data_backup);
    g_file.length = length;
    g_file.sound = header_sound && g_file.data.ChecksumMatches(length);

    header->StartAddress = start;
    header->EndAddress = end;
    for (std::size_t i = 0; i < k_name_length; ++i) header->FileName[i] = name[i];
    ReportFoundName(name);
    ReportAddresses(start, end);
    return;
  }
}

// Reads no pulses. A host that reads past the end of the file gets zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_file.position >= g_file.length) return 0;
  const uint8_t value = g_file.data.At(g_file.position);
  ++g_file.position;
  if (g_file.position == g_file.length) Tell(g_file.sound ? "Successful" : "Checksum error!");
  return value;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord("Commodore standard", &FindHeader, &ReadByte);
