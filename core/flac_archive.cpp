/*
 * Creates the output file with a POSIX open, so that an existing file can be refused when it is
 * created, then hands the descriptor to libsndfile for writing 24-bit FLAC. Write appends whole
 * frames and forces a sync once about a second of audio has built up since the last one. Close
 * finishes the file once; the destructor calls it and swallows its error.
 */
#include "flac_archive.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace nastro::core {

FlacArchive::FlacArchive(const std::filesystem::path& path, std::string label, int rate,
                         int channels, Overwrite overwrite)
    : m_label(std::move(label)), m_rate(rate), m_channels(channels) {
  // With O_EXCL, open fails with EEXIST on an existing file, which gives the "already exists"
  // message; Replace truncates it instead.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite == Overwrite::Replace ? O_TRUNC : O_EXCL);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    throw OutputError(OutputMessage(
        m_label, errno == EEXIST ? "already exists (use --force to overwrite)"
                                 : "cannot create: " + std::generic_category().message(errno)));
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  // SF_TRUE gives libsndfile the descriptor to close in sf_close; only when this open fails must
  // it be closed here.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    close(fd);
    throw OutputError(
        OutputMessage(m_label, std::string("cannot write FLAC: ") + sf_strerror(nullptr)));
  }
  // A sample past full scale is kept at full scale, not wrapped around.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  m_file = file;
}

FlacArchive::~FlacArchive() {
  try {
    Close();
  } catch (const OutputError&) {
    // Only a close that nobody asked for ends here; Close reports for the one that is.
  }
}

void FlacArchive::Write(std::span<const float> interleaved) {
  if (m_file == nullptr) return;
  auto* file = static_cast<SNDFILE*>(m_file);
  // A trailing partial frame is dropped: seven samples on two channels write three frames.
  const auto frames =
      static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(m_channels));
  const sf_count_t wrote = sf_writef_float(file, interleaved.data(), frames);
  if (wrote != frames) {
    throw OutputError(OutputMessage(m_label, std::string("cannot write: ") + sf_strerror(file)));
  }
  m_frames += static_cast<uint64_t>(frames);
  // Example at 44100 Hz: a sync once 44100 or more frames have come since the last one, so the
  // unsynced part stays below a second plus one buffer.
  if (m_frames - m_synced >= static_cast<uint64_t>(m_rate)) {
    sf_write_sync(file);
    m_synced = m_frames;
  }
}

void FlacArchive::Close() {
  if (m_file == nullptr) return;
  auto* file = static_cast<SNDFILE*>(m_file);
  // Cleared first, so a later Close, or the destructor after a throw, does nothing.
  m_file = nullptr;
  sf_write_sync(file);
  if (sf_close(file) != 0) throw OutputError(OutputMessage(m_label, "cannot finish the file"));
}

}  // namespace nastro::core
