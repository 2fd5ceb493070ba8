// TAP files: the raw pulse recordings of a C64 datasette, as CPU-cycle counts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "file_reader.h"
#include "pulse_source.h"

namespace nastro {

inline constexpr std::string_view k_tap_magic = "C64-TAPE-RAW";
// The same container for the C16 and Plus/4, whose tapes run on another clock and
// another encoding.
inline constexpr std::string_view k_c16_tap_magic = "C16-TAPE-RAW";
inline constexpr std::size_t k_tap_header_size = 20;

struct TapHeader {
  int version = 0;
  int platform = 0;  // 0 for the C64
  int video_standard = 0;
  uint32_t declared_length = 0;  // bytes of pulse data, as the header claims
};

// The fields of a header whose magic has been checked.
TapHeader ParseTapHeader(std::span<const uint8_t, k_tap_header_size> bytes);

// The CPU clock of a video standard, or 0 for a value no machine uses.
uint32_t TapClock(int video_standard);

// Pulse lengths in CPU cycles, read from the data area of a TAP file of a known version.
class TapCycleReader {
 public:
  TapCycleReader(const std::filesystem::path& path, int version);
  // The data area of a TAP arriving on a stream, its header already read from `file`.
  TapCycleReader(FileReader file, int version);

  // The next pulse length, or false at the end of the data.
  bool Next(uint64_t& cycles);
  // Versions 0 and 1 only: the bytes buffered ahead, each non-zero one a whole pulse of
  // 8 * value cycles, read in place and then skipped with Consume.
  std::span<const uint8_t> Buffered() { return m_file.Buffered(); }
  [[nodiscard]] bool HasBuffered() const { return m_file.HasBuffered(); }
  void Consume(std::size_t bytes) { m_file.Consume(bytes); }
  // Whether the data ended inside a pulse: a cut-off long value, or a lone half-wave.
  [[nodiscard]] bool truncated() const { return m_truncated; }

 private:
  bool NextValue(uint64_t& cycles);

  FileReader m_file;
  int m_version;
  bool m_truncated = false;
};

class TapPulseSource final : public PulseSource {
 public:
  TapPulseSource(const std::filesystem::path& path, int version, uint32_t clock_hz);
  // A TAP arriving on a stream, past its header: each Read returns the pulses of the bytes
  // that have come, without waiting for a full span.
  TapPulseSource(FileReader stream, int version, uint32_t clock_hz);

  std::size_t Read(std::span<int32_t> out) override;
  [[nodiscard]] std::optional<double> SecondsRead() const override {
    return static_cast<double>(m_cycles_read) / static_cast<double>(m_clock_hz);
  }
  [[nodiscard]] std::optional<std::string> EndProblem() const override {
    if (!m_reader.truncated()) return std::nullopt;
    return "the pulse data ends inside a pulse; that pulse is dropped";
  }

 private:
  // One-byte values count 8 * v cycles: their host units, looked up rather than divided.
  static constexpr std::size_t k_byte_values = 256;
  static constexpr uint64_t k_cycles_per_byte_value = 8;

  // Decodes a run of one-byte pulses straight from the reader's buffer; returns how many
  // pulses it wrote, 0 when the next value is not a one-byte pulse (or at the end).
  std::size_t ReadByteValues(std::span<int32_t> out);
  void FillByteUnits();

  TapCycleReader m_reader;
  int m_version;
  uint32_t m_clock_hz;
  uint64_t m_cycles_read = 0;
  bool m_live = false;
  std::array<int32_t, k_byte_values> m_byte_units{};
};

}  // namespace nastro
