// A stream of pulse lengths in host units, read in chunks so that no recording is ever
// held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nastro {

class PulseSource {
 public:
  PulseSource() = default;
  PulseSource(const PulseSource&) = delete;
  PulseSource& operator=(const PulseSource&) = delete;
  virtual ~PulseSource() = default;

  // Fills out with the next pulses and returns how many it wrote; 0 means the end of the
  // tape. Throws on an I/O error.
  virtual std::size_t Read(std::span<int32_t> out) = 0;

  // How far into the recording the pulses returned so far reach, in seconds, when the
  // source knows it more exactly than the sum of its pulses: each pulse is rounded to a
  // whole host unit, and over a long tape of pulses of one length that drifts by percents.
  [[nodiscard]] virtual std::optional<double> SecondsRead() const { return std::nullopt; }

  // Pulses the reader could not tell from the hiss but took for the tape's, by index from
  // the source's first pulse, in order: each given once, none beyond the pulses read so
  // far but those of the chunk being decoded. A TAP file's pulses are the tape's own.
  [[nodiscard]] virtual std::vector<uint64_t> TakeGuessedPulses() { return {}; }

  // Something wrong that only the end of the data showed (a file cut inside a pulse), for
  // a warning; nullopt when the data ended cleanly or the source cannot tell.
  [[nodiscard]] virtual std::optional<std::string> EndProblem() const { return std::nullopt; }
};

// The sum of pulse lengths, in host units: exact, and summed in blocks of a fixed length,
// whose inner loop GCC turns into vector adds even at -O2 (a plain loop or std::accumulate
// stays scalar there, at about 5 instructions a pulse).
int64_t SumUnits(std::span<const int32_t> pulses) noexcept;

// Serves pulses from memory: fixtures, benchmarks and fuzzers.
class MemoryPulseSource final : public PulseSource {
 public:
  explicit MemoryPulseSource(std::vector<int32_t> pulses) : m_pulses(std::move(pulses)) {}

  std::size_t Read(std::span<int32_t> out) override;

 private:
  std::vector<int32_t> m_pulses;
  std::size_t m_next = 0;
};

}  // namespace nastro
