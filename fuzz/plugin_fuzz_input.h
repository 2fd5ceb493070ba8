// The layout of a plug-in fuzzer's input, shared by the fuzzer and its seed maker.
//
//   byte 0           n: how many of the following bytes script the host's stop answers
//   bytes 1 .. n     stop answers, one run per byte: bit 7 is the answer, bits 0-6 the run
//                    length (RunLength: 1 to 64 one by one, then 128 to 4160 in steps of
//                    64, so a few bytes can carry a search over a long pilot)
//   the rest         pulses, one per byte (PulseFromByte)
//
// After the scripted answers, and once every pulse has been served, the host answers
// stop for good, as it does at the end of a tape.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

namespace nastro::fuzz {

struct StopRun {
  bool answer = false;
  uint32_t questions = 0;
};

struct PluginFuzzInput {
  std::vector<StopRun> stops;
  std::vector<int32_t> pulses;
};

// Bytes below k_first_special are pulse lengths as they are: every plug-in threshold and
// pulse class lies well inside that range. The top bytes stand for the lengths a real
// tape or a faulty reader can also produce.
inline constexpr uint8_t k_first_special = 0xF8;
inline constexpr int32_t k_special_pulses[] = {-1,
                                               -1000,
                                               std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max(),
                                               300,
                                               1000,
                                               13230 /* a 0.3 s gap */,
                                               65536};
static_assert(std::size(k_special_pulses) == 0x100 - k_first_special);

inline int32_t PulseFromByte(uint8_t byte) {
  return byte < k_first_special ? byte : k_special_pulses[byte - k_first_special];
}

// The inverse for seeds: lengths beyond a byte become the nearest special long pulse.
inline uint8_t ByteFromPulse(int32_t pulse) {
  if (pulse >= 0 && pulse < k_first_special) return static_cast<uint8_t>(pulse);
  if (pulse < 0) return k_first_special;  // -1
  return pulse < 1000 ? uint8_t{0xFC} : pulse < 13230 ? uint8_t{0xFD} : uint8_t{0xFE};
}

inline constexpr uint32_t k_fine_runs = 64;
inline constexpr uint32_t k_coarse_step = 64;

inline uint32_t RunLength(uint8_t code) {
  const uint32_t value = code & 0x7Fu;
  return value < k_fine_runs ? value + 1 : (value - k_fine_runs + 2) * k_coarse_step;
}

inline PluginFuzzInput SplitPluginFuzzInput(std::span<const uint8_t> data) {
  PluginFuzzInput input;
  if (data.empty()) return input;
  const std::size_t runs = std::min<std::size_t>(data[0], data.size() - 1);
  for (std::size_t i = 1; i <= runs; ++i) {
    input.stops.push_back(StopRun{(data[i] & 0x80) != 0, RunLength(data[i])});
  }
  input.pulses.reserve(data.size() - 1 - runs);
  for (std::size_t i = 1 + runs; i < data.size(); ++i)
    input.pulses.push_back(PulseFromByte(data[i]));
  return input;
}

// Writes each run as the fewest codes that add up to it, at most 255 codes in all.
inline std::vector<uint8_t> JoinPluginFuzzInput(std::span<const StopRun> stops,
                                                std::span<const int32_t> pulses) {
  std::vector<uint8_t> codes;
  for (const StopRun& run : stops) {
    const uint8_t answer = run.answer ? 0x80 : 0x00;
    uint32_t left = std::max<uint32_t>(run.questions, 1);
    while (left > 0 && codes.size() < 0xFF) {
      uint8_t value = 0;
      if (left >= 2 * k_coarse_step) {
        value =
            static_cast<uint8_t>(std::min<uint32_t>(left / k_coarse_step, 65) - 2 + k_fine_runs);
      } else {
        value = static_cast<uint8_t>(std::min<uint32_t>(left, k_fine_runs) - 1);
      }
      codes.push_back(static_cast<uint8_t>(answer | value));
      left -= RunLength(value);
    }
  }
  std::vector<uint8_t> data;
  data.push_back(static_cast<uint8_t>(codes.size()));
  data.insert(data.end(), codes.begin(), codes.end());
  for (int32_t pulse : pulses) data.push_back(ByteFromPulse(pulse));
  return data;
}

}  // namespace nastro::fuzz
