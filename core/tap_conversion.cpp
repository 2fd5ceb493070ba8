#include "tap_conversion.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "opened_tape.h"
#include "pulse_units.h"

namespace nastro::core {
namespace {

// Bytes handed to the sink at a time, and how often progress is told.
constexpr std::size_t k_flush_bytes = std::size_t{1} << 16;

}  // namespace

void MemoryTapSink::Data(std::span<const uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void MemoryTapSink::Header(std::span<const uint8_t, k_tap_header_bytes> header) {
  std::copy(header.begin(), header.end(), m_bytes.begin());
}

FileTapSink::FileTapSink(AtomicFile& file) : m_file(file) {
  const std::array<uint8_t, k_tap_header_bytes> hole{};
  m_file.Write(hole);
}

void FileTapSink::Data(std::span<const uint8_t> bytes) {
  m_file.Write(bytes);
}

void FileTapSink::Header(std::span<const uint8_t, k_tap_header_bytes> header) {
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t wrote =
        pwrite(m_file.fd(), header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      throw OutputError(OutputMessage(m_file.target(),
                                      "cannot write: " + std::generic_category().message(errno)));
    }
    done += static_cast<std::size_t>(wrote);
  }
}

TapConversion ConvertToTap(const TapeInput& input, const TapConversionOptions& options,
                           const CleanPlan& plan, TapSink& sink, const Cancellation& cancel) {
  OpenedTape opened(input, options.audio, &cancel.flag());
  TapConversion result;
  result.info = opened.info();
  const auto clock = static_cast<double>(options.clock_hz);

  TapEncoder encoder;
  CleanPlan::Walker walker(plan);
  std::unique_ptr<PulseSource> source;
  try {
    source = opened.OpenPulses();
    int32_t units = 0;
    // The time the previous pulse ended. A TAP's pulses start at its time 0; a recording's
    // first crossing is found only at the end of the first pulse.
    std::optional<double> start;
    if (result.info.kind == TapeKind::Tap) start = 0.0;
    double end = 0;
    uint64_t index = 0;
    // One pulse at a time, so that the reader's exact time is that pulse's end.
    while (source->Read(std::span(&units, 1)) == 1) {
      const double length_seconds = HostUnitsToSeconds(units);
      const std::optional<double> read = source->SecondsRead();
      end = read ? *read : end + length_seconds;
      // Before the first pulse there is no crossing to time from: its own length serves.
      if (!start) start = end - length_seconds;
      if (const std::optional<double> ideal = walker.Ideal(index, units)) {
        encoder.Exact(*ideal);
        ++result.rewritten;
      } else {
        encoder.Measured((end - *start) * clock);
      }
      start = end;
      ++index;
      if (encoder.bytes().size() >= k_flush_bytes) {
        if (encoder.data_length() > std::numeric_limits<uint32_t>::max()) {
          throw TapTooLong("more pulses than one TAP file can hold (4 GiB of them)");
        }
        sink.Data(encoder.bytes());
        encoder.Flushed();
        if (options.progress) options.progress(end);
        if (cancel.cancelled()) {
          result.cancelled = true;
          break;
        }
      }
    }
    result.seconds = end;
  } catch (const TapeError& error) {
    throw TapeError(opened.InTermsOfLabel(error.what()));
  }
  if (encoder.data_length() > std::numeric_limits<uint32_t>::max()) {
    throw TapTooLong("more pulses than one TAP file can hold (4 GiB of them)");
  }
  sink.Data(encoder.bytes());
  encoder.Flushed();
  result.pulses = encoder.pulses();
  sink.Header(TapHeaderBytes(VideoStandardForClock(options.clock_hz),
                             static_cast<uint32_t>(encoder.data_length())));
  return result;
}

}  // namespace nastro::core
