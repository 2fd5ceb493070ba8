#include "sound_stream.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "file_reader.h"
#include "tape_file.h"

namespace nastro {

// A container's header is read with seeks back and forth: the stream's first bytes are
// kept for them. Past those, the data is read in order and never kept.
struct SoundStream::Source {
  static constexpr std::size_t k_kept_bytes = std::size_t{1} << 20;

  std::shared_ptr<InputStream> stream;
  std::vector<uint8_t> kept;  // the stream's first bytes, from position 0
  uint64_t arrived = 0;       // bytes taken from the stream so far
  uint64_t position = 0;      // where libsndfile reads next

  // Whether the bytes that arrive are still kept: all of them so far, and room for more.
  [[nodiscard]] bool keeping() const {
    return kept.size() == arrived && kept.size() < k_kept_bytes;
  }

  // Brings the stream up to `end` (or its end), keeping what arrives while there is room;
  // false when the stream ended first.
  bool Reach(uint64_t end) {
    uint8_t discard[4096];
    while (arrived < end) {
      std::size_t got = 0;
      if (keeping()) {
        const std::size_t want = std::min<uint64_t>(end - arrived, k_kept_bytes - kept.size());
        const std::size_t used = kept.size();
        kept.resize(used + want);
        got = stream->ReadSome(std::span(kept).subspan(used, want));
        kept.resize(used + got);
      } else {
        got =
            stream->ReadSome(std::span(discard, std::min<uint64_t>(end - arrived, sizeof discard)));
      }
      if (got == 0) return false;
      arrived += got;
    }
    return true;
  }

  // Reads what libsndfile asks for in full, or up to the end: a short read of raw samples
  // would split a frame.
  sf_count_t Read(void* out, sf_count_t count) {
    auto* bytes = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    const auto wanted = static_cast<uint64_t>(count);
    while (done < wanted) {
      if (keeping() && position >= kept.size()) {
        Reach(std::min<uint64_t>(position + (wanted - done), k_kept_bytes));
      }
      if (position < kept.size()) {
        const uint64_t take = std::min<uint64_t>(wanted - done, kept.size() - position);
        std::memcpy(bytes + done, kept.data() + position, take);
        position += take;
        done += take;
        continue;
      }
      if (position < arrived) break;  // behind what is kept: gone
      // A jump far ahead is a look past the data for chunks after it (WAV): on a stream
      // there is nothing there yet, and the data must not be skipped to find out.
      if (position > arrived && (position > k_kept_bytes || !Reach(position))) break;
      if (position < kept.size()) continue;
      const std::size_t got = stream->ReadSome(std::span(bytes + done, wanted - done));
      if (got == 0) break;
      arrived += got;
      position += got;
      done += got;
    }
    return static_cast<sf_count_t>(done);
  }
};

namespace {

SoundStream::Source& SourceOf(void* data) {
  return *static_cast<SoundStream::Source*>(data);
}

// The length of a stream is not known: as long as anything could be.
sf_count_t Length(void* /*data*/) {
  return std::numeric_limits<int32_t>::max();
}

sf_count_t Seek(sf_count_t offset, int whence, void* data) {
  SoundStream::Source& source = SourceOf(data);
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target += static_cast<sf_count_t>(source.position);
  if (whence == SEEK_END) target += Length(data);
  const auto wanted = static_cast<uint64_t>(std::max<sf_count_t>(0, target));
  // Back past the kept bytes is gone for good.
  if (wanted < source.position && wanted >= source.kept.size() && wanted < source.arrived) {
    return -1;
  }
  source.position = wanted;
  return target;
}

sf_count_t Read(void* out, sf_count_t count, void* data) {
  return SourceOf(data).Read(out, count);
}

sf_count_t Write(const void* /*in*/, sf_count_t /*count*/, void* /*data*/) {
  return 0;
}

sf_count_t Tell(void* data) {
  return static_cast<sf_count_t>(SourceOf(data).position);
}

SF_VIRTUAL_IO g_stream_io{&Length, &Seek, &Read, &Write, &Tell};

}  // namespace

SoundStream::SoundStream(std::shared_ptr<InputStream> stream, std::vector<uint8_t> head)
    : m_source(std::make_unique<Source>()) {
  m_source->stream = std::move(stream);
  m_source->arrived = head.size();
  m_source->kept = std::move(head);
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&g_stream_io, SFM_READ, &info, m_source.get());
  const std::string& label = m_source->stream->label();
  if (file == nullptr) {
    throw TapeError(FileMessage(label, std::string("not a TAP file or audio that libsndfile "
                                                   "can read (") +
                                           sf_strerror(nullptr) + ")"));
  }
  m_file = file;
  if (info.samplerate <= 0 || info.channels <= 0) {
    sf_close(file);
    m_file = nullptr;
    throw TapeError(FileMessage(label, "audio without a sample rate or channels"));
  }
  m_sample_rate = info.samplerate;
  m_channels = info.channels;
  m_format = info.format;
}

SoundStream::~SoundStream() {
  if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
}

std::size_t SoundStream::ReadFrames(std::span<float> interleaved) {
  const auto channels = static_cast<std::size_t>(m_channels);
  const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
  auto* file = static_cast<SNDFILE*>(m_file);
  const sf_count_t read = sf_readf_float(file, interleaved.data(), frames);
  if (read <= 0) {
    if (sf_error(file) != SF_ERR_NO_ERROR) {
      throw TapeError(
          FileMessage(m_source->stream->label(), std::string("read error: ") + sf_strerror(file)));
    }
    return 0;
  }
  return static_cast<std::size_t>(read);
}

}  // namespace nastro
