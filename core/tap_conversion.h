// A tape as a version 1 TAP file: every pulse of a recording (or of another TAP), timed as
// exactly as the reader measured it, at the clock of the C64 that is to load it.
//
// The pulses are read once, one at a time, each with the exact time the reader gives for
// its end (the audio reader times crossings to a fraction of a sample), so the lengths
// come out finer than the host's own unit of 1/44100 s. A CleanPlan may put the stretches
// that plug-ins decoded back to their formats' ideal lengths.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "atomic_file.h"
#include "cancellation.h"
#include "clean_plan.h"
#include "extractor.h"
#include "tap_encoder.h"
#include "tape_file.h"

namespace nastro::core {

// Where the TAP goes: the data as it comes, then the header once the length is known.
class TapSink {
 public:
  TapSink() = default;
  TapSink(const TapSink&) = delete;
  TapSink& operator=(const TapSink&) = delete;
  virtual ~TapSink() = default;

  virtual void Data(std::span<const uint8_t> bytes) = 0;
  virtual void Header(std::span<const uint8_t, k_tap_header_bytes> header) = 0;
};

// The TAP in memory.
class MemoryTapSink final : public TapSink {
 public:
  MemoryTapSink() : m_bytes(k_tap_header_bytes) {}
  void Data(std::span<const uint8_t> bytes) override;
  void Header(std::span<const uint8_t, k_tap_header_bytes> header) override;
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return m_bytes; }
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
};

// The TAP through the atomic writer; the caller commits the file.
class FileTapSink final : public TapSink {
 public:
  explicit FileTapSink(AtomicFile& file);
  void Data(std::span<const uint8_t> bytes) override;
  void Header(std::span<const uint8_t, k_tap_header_bytes> header) override;

 private:
  AtomicFile& m_file;
};

struct TapConversionOptions {
  uint32_t clock_hz = 0;  // of the TAP written
  AudioOptions audio;
  // Told how many seconds of the tape have been read, now and then.
  std::function<void(double seconds)> progress;
};

struct TapConversion {
  TapeInfo info;           // the tape read
  uint64_t pulses = 0;     // pulses written
  uint64_t rewritten = 0;  // of them, put back to an ideal length
  double seconds = 0;      // the tape's length
  bool cancelled = false;  // stopped early: the sink holds part of the tape only
};

// More pulses than one TAP file can hold (its length field has 32 bits).
class TapTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `input` and writes it to `sink`. Throws TapeError (naming the tape by its label)
// when it cannot be read, TapTooLong, and whatever the sink throws.
TapConversion ConvertToTap(const TapeInput& input, const TapConversionOptions& options,
                           const CleanPlan& plan, TapSink& sink, const Cancellation& cancel);

}  // namespace nastro::core
