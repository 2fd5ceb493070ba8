// tl_freeload: the "Freeload" family of turbo loaders.
//
// Freeload and its clones, Hitload, and Ocean's later tapes (Ocean New F1, F2, F4) all
// open a block with a pilot of 0x40 bytes and the sync byte 0x5A, bits most significant
// first; they differ in their pulse timing, which the pilot tells (pulse_reader.h), and
// in their header (block_layouts.h). A file is one block: FindHeader reads all of it,
// chooses the layout, and ReadByte hands out the bytes. No name; an XOR checkbyte.
#include <cstddef>
#include <cstdint>

#include "block_layouts.h"
#include "format_registry.h"
#include "plugin_record.h"
#include "pulse_reader.h"
#include "reports.h"

namespace {

using namespace plugindef;
using tl_freeload::ByteRead;
using tl_freeload::k_layout_count;
using tl_freeload::k_layouts;
using tl_freeload::Reading;

constexpr const char* k_successful = "Successful";
constexpr const char* k_checksum_error = "Checksum error!";
constexpr const char* k_cut_short = "Data block cut short at:";

// The longest block: the largest header, a file of every address and a checkbyte, and
// what may follow it.
constexpr std::size_t k_capacity =
    tl_freeload::k_longest_header + 0x10000 + 1 + tl_freeload::k_trailer_bytes;
// A run of this many pilot bytes is the next block's leader, even with no pause before it;
// reading on would leave it too short to be found.
constexpr std::size_t k_pilot_run = 32;

struct Block {
  uint8_t bytes[k_capacity];
  std::size_t count = 0;
};

struct FileState {
  std::size_t first = 0;  // index of the first data byte in the block
  std::size_t available = 0;
  std::size_t position = 0;
  const char* verdict = nullptr;  // told with the last byte; none for a file cut short
};

tl_freeload::PulseReader g_reader;
Block g_block;
FileState g_file;

// Reads the bytes after a sync to where the block ends, judging every layout on the way;
// returns how many bytes the tape's block holds.
std::size_t ReadBlock(Reading (&readings)[k_layout_count]) noexcept {
  g_block.count = 0;
  uint8_t byte = 0;
  while (g_block.count < tl_freeload::k_longest_header) {
    if (g_reader.ReadByte(byte) == ByteRead::Ended) break;
    g_block.bytes[g_block.count++] = byte;
  }
  const std::span<const uint8_t> header(g_block.bytes, g_block.count);
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < k_layout_count; ++i) {
    readings[i] = tl_freeload::ReadLayout(k_layouts[i], header);
    if (readings[i].plausible && readings[i].block_end + tl_freeload::k_trailer_bytes > wanted) {
      wanted = readings[i].block_end + tl_freeload::k_trailer_bytes;
    }
  }
  if (g_block.count < tl_freeload::k_longest_header) return g_block.count;

  std::size_t run = 0;
  for (;;) {
    const std::span<const uint8_t> bytes(g_block.bytes, g_block.count);
    for (Reading& reading : readings) {
      if (!reading.plausible) continue;
      if (!reading.judged && reading.block_end <= g_block.count) Judge(reading, bytes);
      // A checkbyte that matched, with the next block's pilot right after it.
      if (reading.verified && g_block.count == reading.block_end + tl_freeload::k_trailer_bytes &&
          tl_freeload::PilotFollows(bytes, reading.block_end)) {
        reading.closed = true;
        return reading.block_end;
      }
    }
    if (g_block.count >= wanted) return g_block.count;
    if (g_reader.ReadByte(byte) == ByteRead::Ended) return g_block.count;
    g_block.bytes[g_block.count++] = byte;
    const bool continues_run = run > 0 && byte == g_block.bytes[g_block.count - 2];
    run = tl_freeload::IsPilotLike(byte) ? (continues_run ? run + 1 : 1) : 0;
    if (run == k_pilot_run) return g_block.count - run;
  }
}

void PLUGINDEF_CALL FindHeader(TapeHeader* header) noexcept {
  g_file = FileState{};
  g_reader.Begin();
  Reading readings[k_layout_count];
  for (;;) {
    if (!g_reader.FindSync()) return;
    const std::size_t ended = ReadBlock(readings);
    if (g_reader.stopped()) return;
    for (Reading& reading : readings) {
      if (!reading.plausible) continue;
      if (reading.block_end <= ended && ended <= reading.block_end + tl_freeload::k_trailer_bytes) {
        reading.closed = true;
      }
    }
    const Reading* chosen = tl_freeload::Choose(readings, ended);
    if (chosen == nullptr) continue;

    const std::size_t first = chosen->layout->data_offset;
    const std::size_t on_tape = g_block.count > first ? g_block.count - first : 0;
    g_file.first = first;
    g_file.available = on_tape < chosen->length ? on_tape : chosen->length;
    header->StartAddress = chosen->start;
    header->EndAddress = chosen->end;
    FillWithSpaces(header->FileName);
    Tell("Found");
    Tell(chosen->layout->name);
    ReportAddresses(chosen->start, chosen->end);
    if (g_file.available < chosen->length) {
      Tell(k_cut_short, static_cast<uint16_t>(chosen->start + g_file.available));
    } else {
      g_file.verdict = chosen->verified ? k_successful : k_checksum_error;
    }
    return;
  }
}

// Reads no pulses: the block was read whole by FindHeader. Past its bytes, zeros.
uint8_t PLUGINDEF_CALL ReadByte() noexcept {
  if (g_file.position >= g_file.available) return 0;
  const uint8_t value = g_block.bytes[g_file.first + g_file.position];
  ++g_file.position;
  if (g_file.position == g_file.available && g_file.verdict != nullptr) Tell(g_file.verdict);
  return value;
}

}  // namespace

constinit Symbols plugindef::g_record =
    plugindef::MakeRecord(tl_freeload::k_format.caption.data(), &FindHeader, &ReadByte);
