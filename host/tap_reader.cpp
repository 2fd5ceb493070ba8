/*
 * Turns the pulse data of a TAP file into pulse lengths in host units. TapCycleReader decodes the
 * bytes into CPU-cycle counts according to the version, and flags data that ends inside a pulse.
 * TapPulseSource sits on top of it and converts through a 256-entry table built at construction.
 * It takes runs of non-zero bytes straight from the reader's buffer, and falls back to the
 * reader's Next for a zero byte or any version 2 value. The cycles it hands out are summed for
 * SecondsRead.
 */
#include "tap_reader.h"

#include <algorithm>

#include "pulse_units.h"

namespace nastro {

namespace {
// A 0 byte in version 0 stands for an overflow of the 8-bit counter.
constexpr uint64_t k_version0_overflow_cycles = uint64_t{256} * 8;
}  // namespace

TapHeader ParseTapHeader(std::span<const uint8_t, k_tap_header_size> bytes) {
  TapHeader header;
  header.version = bytes[12];
  header.platform = bytes[13];
  header.video_standard = bytes[14];
  // Little-endian: bytes 0x10 0x27 0x00 0x00 give 10000. Byte 15 is not read.
  header.declared_length =
      static_cast<uint32_t>(bytes[16]) | static_cast<uint32_t>(bytes[17]) << 8 |
      static_cast<uint32_t>(bytes[18]) << 16 | static_cast<uint32_t>(bytes[19]) << 24;
  return header;
}

uint32_t TapClock(int video_standard) {
  switch (video_standard) {
    case 0:
      return k_clock_pal;
    case 1:
    case 2:
      return k_clock_ntsc;
    case 3:
      return k_clock_pal_n;
    default:
      return 0;
  }
}

TapCycleReader::TapCycleReader(const std::filesystem::path& path, int version)
    : m_file(path), m_version(version) {
  // Leaves the reader at the first pulse byte; the stream constructor expects the header already
  // consumed.
  m_file.Skip(k_tap_header_size);
}

TapCycleReader::TapCycleReader(FileReader file, int version)
    : m_file(std::move(file)), m_version(version) {}

bool TapCycleReader::NextValue(uint64_t& cycles) {
  const int value = m_file.Next();
  // Ending before a value starts is a clean end, not a truncation.
  if (value < 0) return false;
  if (value != 0) {
    cycles = 8 * static_cast<uint64_t>(value);
    return true;
  }
  if (m_version == 0) {
    cycles = k_version0_overflow_cycles;
    return true;
  }
  // Versions 1 and 2 give the count exactly in the three bytes after the zero, low byte first: 40
  // 0D 03 gives 0x030D40 = 200000 cycles.
  uint64_t exact = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int byte = m_file.Next();
    if (byte < 0) {
      m_truncated = true;
      return false;
    }
    exact |= static_cast<uint64_t>(byte) << shift;
  }
  cycles = exact;
  return true;
}

bool TapCycleReader::Next(uint64_t& cycles) {
  if (!NextValue(cycles)) return false;
  if (m_version != 2) return true;
  // Version 2 stores each half of the wave; a pulse is the pair.
  uint64_t second = 0;
  if (!NextValue(second)) {
    m_truncated = true;
    return false;
  }
  cycles += second;
  return true;
}

TapPulseSource::TapPulseSource(const std::filesystem::path& path, int version, uint32_t clock_hz)
    : m_reader(path, version), m_version(version), m_clock_hz(clock_hz) {
  // Built in the body, after m_clock_hz is set: entry v holds the host units of 8 * v cycles.
  FillByteUnits();
}

TapPulseSource::TapPulseSource(FileReader stream, int version, uint32_t clock_hz)
    : m_reader(std::move(stream), version), m_version(version), m_clock_hz(clock_hz), m_live(true) {
  FillByteUnits();
}

void TapPulseSource::FillByteUnits() {
  for (std::size_t value = 0; value < k_byte_values; ++value) {
    m_byte_units[value] = CyclesToHostUnits(k_cycles_per_byte_value * value, m_clock_hz);
  }
}

std::size_t TapPulseSource::ReadByteValues(std::span<int32_t> out) {
  const std::span<const uint8_t> bytes = m_reader.Buffered();
  const std::size_t limit = std::min(out.size(), bytes.size());
  uint64_t values = 0;
  std::size_t count = 0;
  // Stops at the first zero byte, which needs the reader's Next, at the end of what is buffered,
  // or when out is full; only the bytes turned into pulses are consumed.
  for (; count < limit && bytes[count] != 0; ++count) {
    out[count] = m_byte_units[bytes[count]];
    values += bytes[count];
  }
  m_reader.Consume(count);
  m_cycles_read += k_cycles_per_byte_value * values;
  return count;
}

std::size_t TapPulseSource::Read(std::span<int32_t> out) {
  std::size_t count = 0;
  uint64_t cycles = 0;
  while (count < out.size()) {
    // On a stream, what has come is handed on at once.
    if (m_live && count > 0 && !m_reader.HasBuffered()) break;
    // Nearly every pulse is one non-zero byte; a version 2 file pairs its bytes, so it
    // takes the general path throughout.
    if (m_version != 2) {
      count += ReadByteValues(out.subspan(count));
      if (count == out.size()) break;
    }
    // Reached on a zero byte, an emptied buffer or any version 2 value; false ends the read with
    // what was gathered so far.
    if (!m_reader.Next(cycles)) break;
    // A whole multiple of 8 cycles below 2048 (a version 2 half-pair sum) is looked up.
    const uint64_t value = cycles / k_cycles_per_byte_value;
    // A version 2 pair of 8 * 0x30 and 8 * 0x30 cycles sums to 768, table entry 96; an exact count
    // of 1001 cycles is no multiple of 8 and is converted directly.
    out[count++] = cycles % k_cycles_per_byte_value == 0 && value < k_byte_values
                       ? m_byte_units[value]
                       : CyclesToHostUnits(cycles, m_clock_hz);
    m_cycles_read += cycles;
  }
  return count;
}

}  // namespace nastro
