// A tape recording on disk, TAP or audio, detected by content, opened as pulse streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pulse_source.h"

namespace nastro {

// A tape that cannot be read. The message names the file and the problem.
class TapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AudioOptions {
  // 0-based channel of a multi-channel recording; nullopt reads the one that carries the
  // tape (see TapeInfo::channel).
  std::optional<int> channel = std::nullopt;
  std::optional<bool> invert = std::nullopt;  // nullopt: pick the tighter polarity
};

enum class TapeKind : uint8_t { Tap, Audio };

struct TapeInfo {
  TapeKind kind = TapeKind::Tap;
  std::string container;  // "TAP", or libsndfile's format name ("WAV", "FLAC", ...)
  // TAP only
  int tap_version = 0;
  int video_standard = 0;  // the header's video byte: 0 PAL, 1 NTSC, 2 old NTSC, 3 PAL-N
  uint32_t clock_hz = 0;
  uint64_t data_length = 0;  // pulse data bytes actually present
  // audio only
  int sample_rate = 0;
  int channels = 0;
  int channel = 0;  // the channel read: as asked for, else the one that carries the tape
  uint64_t frames = 0;
  std::string sample_format;  // e.g. "16-bit PCM", "float"
  bool inverted = false;      // the polarity in use
  // both
  double duration_seconds = 0;        // estimated length of the recording
  std::vector<std::string> warnings;  // e.g. a length field that disagrees with the file
};

class TapeFile {
 public:
  // Opens and checks the file. Throws TapeError for a missing file, a directory, an empty
  // file, an unknown format, a bad TAP header or version, or audio libsndfile rejects.
  static TapeFile Open(const std::filesystem::path& path, const AudioOptions& options = {});

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] const TapeInfo& info() const { return m_info; }

  // A fresh stream of the tape's pulses in host units, from the start. Each call opens
  // the file anew, so several plug-ins can each read the whole tape.
  [[nodiscard]] std::unique_ptr<PulseSource> OpenPulses() const;

 private:
  std::filesystem::path m_path;
  TapeInfo m_info;
};

// What a TAP header says (its magic checked), the tape named `label` in messages. Throws
// TapeError for a version nastro does not read.
TapeInfo TapHeaderInfo(const std::string& label, std::span<const uint8_t, 20> bytes);

// Whether a regular file holds a tape nastro reads, judged by its content as Open judges
// it: a C64 TAP's magic, or audio that libsndfile opens. Reads the headers only; false
// for anything that cannot be read.
bool HoldsTape(const std::filesystem::path& path);

}  // namespace nastro
