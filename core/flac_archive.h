// The raw capture of a recording, kept as FLAC and written as it comes in: the recording
// is the archive, the decoded files a view of it. Each second's samples reach the disk
// before the next second's are taken, so a crash or a power cut loses at most the last
// second; what is on disk is a FLAC that plays up to there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "atomic_file.h"

namespace nastro::core {

class FlacArchive {
 public:
  // Creates the file, refusing one that exists unless `overwrite` says to replace it.
  // `label` names it in messages. Throws OutputError.
  FlacArchive(const std::filesystem::path& path, std::string label, int rate, int channels,
              Overwrite overwrite);
  ~FlacArchive();
  FlacArchive(const FlacArchive&) = delete;
  FlacArchive& operator=(const FlacArchive&) = delete;

  // Appends whole frames of interleaved samples. Throws OutputError.
  void Write(std::span<const float> interleaved);
  // Finishes the file (its header then holds the length). Throws OutputError.
  void Close();

  [[nodiscard]] const std::string& label() const { return m_label; }
  [[nodiscard]] uint64_t frames() const { return m_frames; }

 private:
  void* m_file = nullptr;  // SNDFILE*
  std::string m_label;
  int m_rate;
  int m_channels;
  uint64_t m_frames = 0;
  uint64_t m_synced = 0;  // frames known to be on disk
};

}  // namespace nastro::core
