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
//
// What is reported for a file, after "Found NAME", "Start address:" and "End address:":
//  - how the bytes were got: "Read from one copy" (one copy read every byte cleanly, or
//    only one copy was found) or "Merged from both copies" (neither copy was whole: each
//    stands in for the other where it read a byte cleanly);
//  - "Data block cut short at:" when the tape ended (the host said stop) before any copy
//    of the data block reached its end: the address of the first byte not on the tape.
//    Only the bytes before it are handed out, and no verdict follows, since the checksum
//    was never read;
//  - otherwise, with the last byte, the verdict: "Successful" only when every byte was
//    read cleanly, the copies agree and the checksum holds; "Copies disagree!" when both
//    copies read a byte cleanly with different values; "Checksum error!" otherwise.
// Partial recordings:
//  - A data block with no header before it (a recording that starts late) is delivered
//    with 16 spaces for its name, "No header" in place of "Found NAME", and the BASIC
//    start its line links fit as its load address (load_address.h).
//  - A program header whose data block never comes (the next block is another file's, or
//    the tape ends) is delivered as a file of no bytes: its start address for both ends of
//    the range, since the ABI hands out exactly end - start bytes, while "End address:"
//    still reports the header's own end; "No data" says why. The header is not lost, and
//    nothing is delivered as if it were the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "block_copy.h"
#include "format_registry.h"
#include "load_address.h"
#include "merged_block.h"
#include "plugin_record.h"
#include "pulse_reader.h"
#include "reports.h"

namespace {

constexpr nastro::DecoderFacts k_format = nastro::DecoderFactsOf("standard");

using namespace plugindef;
using namespace tl_maple;

constexpr int32_t k_header_payload = 192 + 1;
constexpr int32_t k_start_offset = 1;
constexpr int32_t k_end_offset = 3;
constexpr int32_t k_name_offset = 5;
// Type, addresses and name: what a header must hold to be of use.
constexpr int32_t k_header_fields = k_name_offset + static_cast<int32_t>(k_name_length);
constexpr uint8_t k_type_relocatable_program = 1;
constexpr uint8_t k_type_program = 3;
constexpr uint8_t k_last_block_type = 5;
// A repeat follows its first copy after 79 short pulses. One not begun within this many
// pulses is taken as lost: well before the next block's leader (thousands of pulses) ends,
// and before the end of the trailer (256 pulses) that closes a tape, so that a file whose
// repeat is lost there is still reported before the tape runs out.
constexpr std::size_t k_repeat_search_pulses = 200;
constexpr std::size_t k_unbounded = static_cast<std::size_t>(-1);
// A lone copy with no header before it is taken for a block, not noise, when its
// countdown shows this many clean bytes and its checksum holds, or when it has this many
// clean bytes.
constexpr uint32_t k_lone_countdown_bytes = 2;
constexpr std::size_t k_lone_clean_bytes = 16;

constexpr const char* k_successful = "Successful";
constexpr const char* k_checksum_error = "Checksum error!";
constexpr const char* k_copies_disagree = "Copies disagree!";
constexpr const char* k_one_copy = "Read from one copy";
constexpr const char* k_both_copies = "Merged from both copies";
constexpr const char* k_cut_short = "Data block cut short at:";
constexpr const char* k_no_header = "No header";
constexpr const char* k_no_data = "No data";

struct FileState {
  MergedBlock data;
  // The bytes handed out: those on the tape.
  uint16_t length = 0;
  uint16_t position = 0;
  // Told with the last byte; none for a file the tape cut short.
  const char* verdict = nullptr;
};

BlockCopy g_copies[2];
PulseReader g_reader;
FileState g_file;

// A block's copies: the one read first, and its repeat when both were found.
struct Block {
  BlockCopy* first = nullptr;
  BlockCopy* second = nullptr;
};

BlockCopy& Spare(const BlockCopy* used) noexcept {
  return used == &g_copies[0] ? g_copies[1] : g_copies[0];
}

// A repeat begun within a few hundred pulses of a first copy is that copy's repeat: any
// other block's would come after a leader of thousands. Only two exact lengths that
// differ say otherwise.
bool IsRepeatOf(const BlockCopy& next, const BlockCopy& first) noexcept {
  if (!next.repeat()) return false;
  if (first.Unbroken() && next.Unbroken()) return first.EstimatedLength() == next.EstimatedLength();
  return true;
}

// Reads what follows a first copy: its repeat, or the next block's first copy when the
// repeat was lost (then carried), or nothing.
void ReadFollowing(BlockCopy& first, BlockCopy*& repeat, BlockCopy*& carried) noexcept {
  BlockCopy& next = Spare(&first);
  const ReadResult result =
      ReadBlockCopy(g_reader, next, k_repeat_search_pulses, first.end() == CopyEnd::Leader);
  if (result == ReadResult::NotFound || !next.valid()) return;
  if (IsRepeatOf(next, first)) {
    repeat = &next;
  } else if (result == ReadResult::Found) {
    carried = &next;
  }
}

// False when the tape ended, or the host said stop, before another block began.
bool ReadBlock(BlockCopy*& carried, Block& block) noexcept {
  BlockCopy* first = std::exchange(carried, nullptr);
  if (first == nullptr) {
    first = &g_copies[0];
    if (ReadBlockCopy(g_reader, *first, k_unbounded) != ReadResult::Found && !first->valid()) {
      return false;
    }
  }
  block = Block{first, nullptr};
  if (!first->repeat() && first->end() != CopyEnd::Cut)
    ReadFollowing(*first, block.second, carried);
  return true;
}

bool Unfinished(const BlockCopy& copy) noexcept {
  return copy.end() == CopyEnd::Cut || copy.end() == CopyEnd::Full;
}

// Headers, and the data-file blocks that follow a data-file header, are 192 bytes long.
// A copy whose length damage left uncertain must also open with a block type, and one
// cut short must not have run past a header's length.
bool IsHeaderSized(const BlockCopy& copy) noexcept {
  if (copy.Unbroken()) return copy.EstimatedLength() == k_header_payload;
  if (Unfinished(copy) && copy.EstimatedLength() > k_header_payload) return false;
  const Reading type = copy.At(0);
  return copy.Matches(k_header_payload) && type.kind == ReadingKind::Sound && type.value >= 1 &&
         type.value <= k_last_block_type;
}

bool IsHeaderSized(const Block& block) noexcept {
  return IsHeaderSized(*block.first) || (block.second != nullptr && IsHeaderSized(*block.second));
}

// Places the block's copies in a payload of `length` bytes, drops those that cannot be
// that block, and lines up what time alone placed against the other copy.
Block Placed(Block block, int32_t length) noexcept {
  if (block.second != nullptr && !block.second->Place(length)) block.second = nullptr;
  if (!block.first->Place(length)) block.first = std::exchange(block.second, nullptr);
  if (block.first != nullptr && block.second != nullptr) {
    block.first->AlignWith(*block.second, length);
    block.second->AlignWith(*block.first, length);
  }
  return block;
}

// The verdict on the data block, and on the header when there was one.
const char* VerdictOf(const BlockCheck& data, const BlockCheck* header = nullptr) noexcept {
  for (const BlockCheck* check : {&data, header}) {
    if (check != nullptr && (!check->checksum || check->unread != 0)) return k_checksum_error;
  }
  for (const BlockCheck* check : {&data, header}) {
    if (check != nullptr && check->conflicts != 0) return k_copies_disagree;
  }
  return k_successful;
}

// Reports how the bytes were got, and hands them to ReadByte.
void Deliver(TapeHeader* header, uint16_t start, uint16_t end, const uint8_t (&name)[k_name_length],
             const MergedBlock& data, const BlockCheck& check, const char* verdict) noexcept {
  header->StartAddress = start;
  header->EndAddress = end;
  for (std::size_t i = 0; i < k_name_length; ++i) header->FileName[i] = name[i];
  ReportAddresses(start, end);
  Tell(check.one_copy_whole || !check.both_copies ? k_one_copy : k_both_copies);
  g_file.data = data;
  g_file.length = static_cast<uint16_t>(end - start);
  g_file.verdict = verdict;
  if (check.cut) {
    // The payload's last byte is the checksum: a cut past it leaves every data byte.
    g_file.length = static_cast<uint16_t>(std::min<int32_t>(check.on_tape, g_file.length));
    g_file.verdict = nullptr;
    Tell(k_cut_short, static_cast<uint16_t>(start + g_file.length));
  }
  if (g_file.length == 0 && g_file.verdict != nullptr) Tell(g_file.verdict);
}

// A header whose padding holds something other than the ROM's spaces is a commercial
// loader's boot, whose settings other plug-ins and the host read from it. Only a header
// read whole and verified is told: a damaged one would hand out wrong settings.
void ReportBootHeader(const uint8_t (&block)[k_header_block_length],
                      const BlockCheck& check) noexcept {
  if (!check.verified()) return;
  for (std::size_t i = k_header_fields; i < k_header_block_length; ++i) {
    if (block[i] != 0x20) {
      ReportHeaderBlock(block);
      return;
    }
  }
}

// A program header whose data block is not on the tape.
void DeliverHeaderOnly(TapeHeader* header, uint16_t start, uint16_t end,
                       const uint8_t (&name)[k_name_length]) noexcept {
  header->StartAddress = start;
  header->EndAddress = start;
  for (std::size_t i = 0; i < k_name_length; ++i) header->FileName[i] = name[i];
  ReportFoundName(name);
  ReportAddresses(start, end);
  Tell(k_no_data);
}

// The header's own repeat, met where the data block was due because damage kept it from
// being paired with its first copy: whole bytes cut out in step leave it exact, and of
// another length.
bool IsHeaderAgain(const BlockCopy& copy, const uint8_t (&fields)[k_header_fields]) noexcept {
  if (!copy.repeat()) return false;
  int32_t agreeing = 0;
  for (int32_t i = 0; i < k_header_fields; ++i) {
    const Reading reading = copy.At(i);
    if (reading.kind != ReadingKind::Sound) continue;
    if (reading.value != fields[i]) return false;
    ++agreeing;
  }
  return agreeing >= static_cast<int32_t>(k_name_length);
}

// Reads the data block of a program header and delivers the file.
void ReadProgram(TapeHeader* header, const MergedBlock& header_block,
                 const BlockCheck& header_check, BlockCopy* carried) noexcept {
  // Copied now: reading the data block reuses the buffers the header was read into.
  uint8_t whole_header[k_header_block_length];
  for (std::size_t i = 0; i < k_header_block_length; ++i) {
    whole_header[i] = header_block.At(static_cast<int32_t>(i));
  }
  uint8_t fields[k_header_fields];
  for (int32_t i = 0; i < k_header_fields; ++i) fields[i] = header_block.At(i);
  const auto start =
      static_cast<uint16_t>(fields[k_start_offset] | (fields[k_start_offset + 1] << 8));
  const auto end = static_cast<uint16_t>(fields[k_end_offset] | (fields[k_end_offset + 1] << 8));
  uint8_t name[k_name_length];
  for (std::size_t i = 0; i < k_name_length; ++i) name[i] = fields[k_name_offset + i];
  const int32_t length = static_cast<uint16_t>(end - start) + 1;

  // The header's copies are spent; both buffers are free but a carried copy's. A repeat
  // carried from right after the header's first copy is the header's own repeat, cut to
  // another length by damage (noise that reads as its end marker): the data block's first
  // copy is counted down from 0x89, and its repeat comes only after it.
  BlockCopy* first = std::exchange(carried, nullptr);
  if (first != nullptr && first->repeat()) first = nullptr;
  for (;;) {
    if (first == nullptr) {
      first = &g_copies[0];
      if (ReadBlockCopy(g_reader, *first, k_unbounded) != ReadResult::Found && !first->valid()) {
        ReportBootHeader(whole_header, header_check);
        DeliverHeaderOnly(header, start, end, name);
        return;
      }
    }
    if (!IsHeaderAgain(*first, fields)) break;
    first = nullptr;
  }
  // Another header, or a block whose end marker says it is of another length, belongs to
  // the next file; the next search finds it again from its repeat.
  ReportBootHeader(whole_header, header_check);
  if ((!Unfinished(*first) && IsHeaderSized(*first) && !first->Matches(length)) ||
      (first->Unbroken() && !first->Matches(length))) {
    DeliverHeaderOnly(header, start, end, name);
    return;
  }
  Block data{first, nullptr};
  if (!first->repeat() && first->end() != CopyEnd::Cut) {
    // Whatever else follows is dropped: the next search finds it again.
    BlockCopy* dropped = nullptr;
    ReadFollowing(*first, data.second, dropped);
  }
  data = Placed(data, length);
  if (data.first == nullptr) {
    DeliverHeaderOnly(header, start, end, name);
    return;
  }
  MergedBlock merged(data.first, data.second, length);
  const BlockCheck check = merged.Check();
  ReportFoundName(name);
  Deliver(header, start, end, name, merged, check, VerdictOf(check, &header_check));
}

// A data block with no header before it. False when it is too doubtful to be one.
bool ReadHeaderless(TapeHeader* header, Block block) noexcept {
  // The length from the copy that tells it most narrowly.
  const BlockCopy* measure = block.first;
  if (block.second != nullptr &&
      block.second->High() - block.second->Low() < block.first->High() - block.first->Low()) {
    measure = block.second;
  }
  const int32_t length = measure->EstimatedLength();
  // At least one byte and its checksum, and no more than a program can hold.
  if (length < 2 || length > 0x10000) return false;
  block = Placed(block, length);
  if (block.first == nullptr) return false;
  MergedBlock merged(block.first, block.second, length);
  const BlockCheck check = merged.Check();
  const bool confirmed =
      block.second != nullptr || check.read >= k_lone_clean_bytes ||
      (check.verified() && block.first->countdown_confirmations() >= k_lone_countdown_bytes);
  if (!confirmed) return false;

  const uint16_t start = GuessLoadAddress(merged, length - 1);
  const auto end = static_cast<uint16_t>(start + (length - 1));
  uint8_t name[k_name_length];
  FillWithSpaces(name);
  Tell(k_no_header);
  Deliver(header, start, end, name, merged, check, VerdictOf(check));
  return true;
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_file = FileState{};
  g_reader.Begin();
  BlockCopy* carried = nullptr;
  // The payload length of the data block that belongs to a header passed over.
  int32_t passed_over = -1;
  for (;;) {
    Block block;
    if (!ReadBlock(carried, block)) return;

    if (IsHeaderSized(block)) {
      block = Placed(block, k_header_payload);
      if (block.first == nullptr) continue;
      MergedBlock merged(block.first, block.second, k_header_payload);
      const BlockCheck check = merged.Check();
      bool complete = true;
      for (int32_t i = 0; i < k_header_fields; ++i) {
        const bool on_tape =
            block.first->At(i).kind != ReadingKind::Missing ||
            (block.second != nullptr && block.second->At(i).kind != ReadingKind::Missing);
        complete = complete && on_tape;
      }
      if (!complete) continue;
      const uint8_t type = merged.At(0);
      if (type == k_type_relocatable_program || type == k_type_program) {
        ReadProgram(header, merged, check, carried);
        return;
      }
      // Not a program: a data file's header or block, an end-of-tape mark, or a type of
      // no known use. What follows it may be its data.
      const auto start =
          static_cast<uint16_t>(merged.At(k_start_offset) | (merged.At(k_start_offset + 1) << 8));
      const auto end =
          static_cast<uint16_t>(merged.At(k_end_offset) | (merged.At(k_end_offset + 1) << 8));
      passed_over = static_cast<uint16_t>(end - start) + 1;
      continue;
    }

    const bool belongs_to_passed_over =
        passed_over > 0 && (block.first->Matches(passed_over) ||
                            (block.second != nullptr && block.second->Matches(passed_over)));
    passed_over = -1;
    if (belongs_to_passed_over) continue;
    if (ReadHeaderless(header, block)) return;
  }
}

// Reads no pulses. A host that reads past the bytes on the tape gets zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_file.position >= g_file.length) return 0;
  const uint8_t value = g_file.data.At(g_file.position);
  ++g_file.position;
  if (g_file.position == g_file.length && g_file.verdict != nullptr) Tell(g_file.verdict);
  return value;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(k_format.caption.data(), &FindHeader, &ReadByte);
