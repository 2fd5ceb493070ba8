// The layout of a round-trip fuzzer input, shared by the fuzzer and its seed maker.
//
//   byte 0        bits 0-2 the format (k_formats, modulo), bits 3-4 the medium
//                 (RoundTripMedium, modulo)
//   bytes 1-2     load address, little-endian
//   byte 3        name length (modulo 17), then that many name bytes
//   the rest      the program's bytes, at most k_max_program_bytes
//
// The program is capped so that a tape, and the WAV file made of it, stays small enough
// for thousands of runs a minute.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format_registry.h"
#include "program.h"

namespace nastro::fuzz {

inline constexpr std::size_t k_max_program_bytes = 512;

enum class RoundTripMedium : uint8_t { Pulses, Tap, Wav };
inline constexpr std::size_t k_roundtrip_media = 3;

struct RoundTripInput {
  const FormatInfo* format = nullptr;
  RoundTripMedium medium = RoundTripMedium::Pulses;
  encode::Program program;
};

inline constexpr std::size_t k_header_bytes = 4;

// Nothing when the input holds no program byte, or none that fits below $10000 in a
// format that cannot wrap.
inline std::optional<RoundTripInput> SplitRoundTripInput(std::span<const uint8_t> data) {
  if (data.size() < k_header_bytes) return std::nullopt;
  RoundTripInput input;
  input.format = &k_formats[(data[0] & 7u) % k_formats.size()];
  input.medium = static_cast<RoundTripMedium>(((data[0] >> 3) & 3u) % k_roundtrip_media);
  input.program.load_address = static_cast<uint16_t>(data[1] | (data[2] << 8));
  const std::size_t name_length =
      std::min<std::size_t>(data[3] % 17u, data.size() - k_header_bytes);
  std::copy_n(data.begin() + k_header_bytes, name_length, input.program.name.begin());
  std::size_t size = std::min(data.size() - k_header_bytes - name_length, k_max_program_bytes);
  if (!input.format->end_may_wrap) {
    size = std::min<std::size_t>(size, 0x10000u - input.program.load_address);
  }
  if (size == 0) return std::nullopt;
  const auto program = data.subspan(k_header_bytes + name_length, size);
  input.program.data.assign(program.begin(), program.end());
  return input;
}

inline std::vector<uint8_t> JoinRoundTripInput(std::size_t format, RoundTripMedium medium,
                                               const encode::Program& program,
                                               std::size_t name_length) {
  std::vector<uint8_t> data{static_cast<uint8_t>(format | (static_cast<unsigned>(medium) << 3)),
                            static_cast<uint8_t>(program.load_address & 0xFF),
                            static_cast<uint8_t>(program.load_address >> 8),
                            static_cast<uint8_t>(name_length)};
  data.insert(data.end(), program.name.begin(),
              program.name.begin() + static_cast<std::ptrdiff_t>(name_length));
  data.insert(data.end(), program.data.begin(), program.data.end());
  return data;
}

}  // namespace nastro::fuzz
