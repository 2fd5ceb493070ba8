#include "audio_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "edge_detector.h"
#include "file_reader.h"
#include "polarity.h"
#include "pulse_histogram.h"
#include "pulse_units.h"

namespace nastro {

namespace fs = std::filesystem;

namespace {

// Enough of the tape for a pilot and the first blocks after it.
constexpr double k_polarity_seconds = 30.0;
constexpr std::size_t k_block_frames = 1 << 15;
// The samples of all channels read at once: a header that declares a thousand channels
// must not make the block a thousand times larger.
constexpr std::size_t k_block_samples = std::size_t{1} << 17;

// Frames per block for a recording of this many channels.
std::size_t BlockFrames(int channels) {
  return std::clamp<std::size_t>(k_block_samples / static_cast<std::size_t>(std::max(1, channels)),
                                 1, k_block_frames);
}
// How far ahead the levels of signal and hiss are measured before reading: a lead-in of
// hiss up to this long is gated from its start.
constexpr double k_survey_seconds = 30.0;
// The polarity is judged on cycles whose half-waves both reach this share of the signal
// level: a dull recording's short cycles, not most of the hiss of a lead-in.
constexpr float k_judged_share = 0.2f;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

SoundFile OpenSoundFile(const fs::path& path, SF_INFO& info) {
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw TapeError(
        FileMessage(path, std::string("not a TAP file or audio that libsndfile can read (") +
                              sf_strerror(nullptr) + ")"));
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    throw TapeError(FileMessage(path, "audio without a sample rate or channels"));
  }
  return file;
}

std::string ChannelProblem(int channel, int channels) {
  return "no channel " + std::to_string(channel) + "; the recording has " +
         std::to_string(channels) + " channel(s), numbered from 0";
}

}  // namespace

std::string SoundContainerName(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAV";
    case SF_FORMAT_RF64:
      return "RF64";
    case SF_FORMAT_W64:
      return "W64";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_OGG:
      return "OGG";
    case SF_FORMAT_CAF:
      return "CAF";
    case SF_FORMAT_AU:
      return "AU";
    default:
      break;
  }
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
    return info.name;
  }
  return "audio";
}

std::string SampleFormatName(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit PCM";
    case SF_FORMAT_PCM_16:
      return "16-bit PCM";
    case SF_FORMAT_PCM_24:
      return "24-bit PCM";
    case SF_FORMAT_PCM_32:
      return "32-bit PCM";
    case SF_FORMAT_FLOAT:
      return "float";
    case SF_FORMAT_DOUBLE:
      return "double";
    default:
      break;
  }
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_SUBMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
    return info.name;
  }
  return "other";
}

namespace {

// Reads one channel of a recording block by block: 16-bit and narrower PCM as 16-bit
// samples, which libsndfile hands over without converting them, everything else as float.
class ChannelReader {
 public:
  ChannelReader(const fs::path& path, int channel) : m_path(path) {
    SF_INFO info;
    m_file = OpenSoundFile(path, info);
    m_channels = info.channels;
    m_sample_rate = info.samplerate;
    if (channel < 0 || channel >= m_channels) {
      throw TapeError(FileMessage(path, ChannelProblem(channel, m_channels)));
    }
    m_channel = static_cast<std::size_t>(channel);
    switch (info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_16:
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_U8:
      case SF_FORMAT_ULAW:
      case SF_FORMAT_ALAW:
        m_shorts = true;
        break;
      default:
        break;
    }
  }

  [[nodiscard]] int sample_rate() const { return m_sample_rate; }
  [[nodiscard]] bool shorts() const { return m_shorts; }

  // The next block of the channel; empty at the end. Sample is int16_t when shorts().
  template <typename Sample>
  std::span<const Sample> Next() {
    Buffers<Sample>& buffers = BuffersOf<Sample>();
    const bool mono = m_channels == 1;
    const std::size_t block_frames = BlockFrames(m_channels);
    if (buffers.mono.empty()) {
      buffers.mono.resize(block_frames);
      if (!mono) buffers.interleaved.resize(block_frames * static_cast<std::size_t>(m_channels));
    }
    Sample* target = mono ? buffers.mono.data() : buffers.interleaved.data();
    const auto wanted = static_cast<sf_count_t>(block_frames);
    sf_count_t read = 0;
    if constexpr (std::is_same_v<Sample, int16_t>) {
      read = sf_readf_short(m_file.get(), target, wanted);
    } else {
      read = sf_readf_float(m_file.get(), target, wanted);
    }
    if (read <= 0) {
      if (sf_error(m_file.get()) != SF_ERR_NO_ERROR) {
        throw TapeError(
            FileMessage(m_path, std::string("read error: ") + sf_strerror(m_file.get())));
      }
      return {};
    }
    const auto frames = static_cast<std::size_t>(read);
    if (!mono) {
      const auto stride = static_cast<std::size_t>(m_channels);
      for (std::size_t i = 0; i < frames; ++i) {
        buffers.mono[i] = buffers.interleaved[i * stride + m_channel];
      }
    }
    return std::span<const Sample>(buffers.mono).first(frames);
  }

 private:
  template <typename Sample>
  struct Buffers {
    std::vector<Sample> interleaved;
    std::vector<Sample> mono;
  };
  template <typename Sample>
  Buffers<Sample>& BuffersOf() {
    if constexpr (std::is_same_v<Sample, int16_t>) {
      return m_short_buffers;
    } else {
      return m_float_buffers;
    }
  }

  fs::path m_path;
  SoundFile m_file;
  int m_channels = 0;
  int m_sample_rate = 0;
  std::size_t m_channel = 0;
  bool m_shorts = false;
  Buffers<int16_t> m_short_buffers;
  Buffers<float> m_float_buffers;
};

// Calls use(block) with each block of the channel, 16-bit or float as it is stored, until
// the end or until use returns false.
template <typename Use>
void ForEachBlock(ChannelReader& reader, Use use) {
  while (true) {
    if (reader.shorts()) {
      const auto block = reader.Next<int16_t>();
      if (block.empty() || !use(block)) return;
    } else {
      const auto block = reader.Next<float>();
      if (block.empty() || !use(block)) return;
    }
  }
}

// The levels of signal and hiss over the start of the recording, so that the hiss of a
// lead-in is known for what it is before the tape begins.
EdgeDetector SurveyStart(const fs::path& path, int channel) {
  ChannelReader reader(path, channel);
  const auto rate = static_cast<double>(reader.sample_rate());
  EdgeDetector surveyor(rate, false, k_host_units_per_second);
  const auto limit = static_cast<std::size_t>(k_survey_seconds * rate);
  std::size_t seen = 0;
  ForEachBlock(reader, [&](auto block) {
    block = block.first(std::min(block.size(), limit - seen));
    surveyor.Survey(block);
    seen += block.size();
    return seen < limit;
  });
  return surveyor;
}

class AudioPulseSource final : public PulseSource {
 public:
  AudioPulseSource(const fs::path& path, int channel, bool invert,
                   std::unique_ptr<FrameStream> rest)
      : m_reader(path, channel),
        m_detector(static_cast<double>(m_reader.sample_rate()), invert, k_host_units_per_second),
        m_rest(std::move(rest)),
        m_channel(static_cast<std::size_t>(channel)) {
    m_detector.AdoptLevels(SurveyStart(path, channel));
  }

  std::size_t Read(std::span<int32_t> out) override {
    std::size_t count = 0;
    while (count < out.size()) {
      if (m_next == m_pending.size()) {
        // A live recording's pulses are handed on as they come.
        if (m_ended || (m_file_done && m_rest && count > 0)) break;
        m_pending.clear();
        m_pending_ends.clear();
        m_next = 0;
        if (!NextBlock()) {
          m_ended = true;
          break;
        }
        continue;
      }
      const std::size_t take = std::min(out.size() - count, m_pending.size() - m_next);
      std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_next), take,
                  out.begin() + static_cast<std::ptrdiff_t>(count));
      m_next += take;
      count += take;
      m_seconds_read = m_pending_ends[m_next - 1] / m_sample_rate;
    }
    return count;
  }

  [[nodiscard]] std::optional<double> SecondsRead() const override { return m_seconds_read; }
  [[nodiscard]] std::vector<uint64_t> TakeGuessedPulses() override {
    return m_detector.TakeGuessedPulses();
  }

 private:
  // Turns the next block into pending pulses; false at the end, after the last ones.
  bool NextBlock() {
    bool more = false;
    if (!m_file_done) {
      more = m_reader.shorts() ? Detect(m_reader.Next<int16_t>()) : Detect(m_reader.Next<float>());
      m_file_done = !more;
    }
    if (m_file_done && m_rest) more = Detect(NextLiveBlock());
    if (!more) m_detector.Finish(m_pending, &m_pending_ends);
    return more || !m_pending.empty();
  }

  template <typename Sample>
  bool Detect(std::span<const Sample> block) {
    m_detector.Process(block, m_pending, &m_pending_ends);
    return !block.empty();
  }

  // The next frames of the stream that goes on past the file, as one channel.
  std::span<const float> NextLiveBlock() {
    constexpr std::size_t k_live_frames = 2048;
    const auto channels = static_cast<std::size_t>(m_rest->channels());
    m_live_frames.resize(k_live_frames * channels);
    m_live_channel.resize(k_live_frames);
    const std::size_t frames = m_rest->ReadFrames(m_live_frames);
    for (std::size_t i = 0; i < frames; ++i) {
      m_live_channel[i] = m_live_frames[i * channels + m_channel];
    }
    return std::span<const float>(m_live_channel).first(frames);
  }

  ChannelReader m_reader;
  EdgeDetector m_detector;
  std::unique_ptr<FrameStream> m_rest;
  std::size_t m_channel;
  bool m_file_done = false;
  std::vector<float> m_live_frames;
  std::vector<float> m_live_channel;
  double m_sample_rate = static_cast<double>(m_reader.sample_rate());
  double m_seconds_read = 0;
  std::vector<int32_t> m_pending;      // at most one block's pulses
  std::vector<double> m_pending_ends;  // where each pending pulse ends, in samples
  std::size_t m_next = 0;
  bool m_ended = false;
};

// Finds both edges over the start of the recording and weighs the cycles they make.
bool ChooseInversion(const fs::path& path, int channel) {
  const EdgeDetector surveyor = SurveyStart(path, channel);
  ChannelReader reader(path, channel);
  const auto rate = static_cast<double>(reader.sample_rate());
  EdgeDetector detector(rate, false, k_host_units_per_second);
  detector.AdoptLevels(surveyor);
  PolarityJudge judge(rate, k_judged_share * surveyor.signal_level());
  std::vector<Edge> edges;
  const auto limit = static_cast<std::size_t>(k_polarity_seconds * rate);
  std::size_t seen = 0;
  ForEachBlock(reader, [&](auto block) {
    block = block.first(std::min(block.size(), limit - seen));
    edges.clear();
    detector.ProcessEdges(block, edges);
    judge.Add(edges);
    seen += block.size();
    return seen < limit && !judge.Settled();
  });
  return judge.PreferRisingEdges();
}

// A channel this much quieter than the loudest one carries no tape: a silent or
// near-silent track beside the one that was recorded.
constexpr float k_quiet_share = 0.1f;
constexpr float k_min_signal = 0.01f;  // peak to peak, of full scale 2
// Another channel is read in place of the first only when its pulses are this much more
// regular: a recording with the tape on both channels stays on channel 0.
constexpr double k_clearly_more_regular = 1.5;

// Each channel's swing, peak to peak, over the start of the recording.
std::vector<float> ChannelLevels(const fs::path& path) {
  SF_INFO info;
  const SoundFile file = OpenSoundFile(path, info);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> low(channels, 0.0f);
  std::vector<float> high(channels, 0.0f);
  const std::size_t frames = BlockFrames(info.channels);
  std::vector<float> block(frames * channels);
  const auto limit = static_cast<sf_count_t>(k_polarity_seconds * info.samplerate);
  for (sf_count_t seen = 0; seen < limit;) {
    const sf_count_t read =
        sf_readf_float(file.get(), block.data(), static_cast<sf_count_t>(frames));
    if (read <= 0) break;
    seen += read;
    for (std::size_t i = 0; i < static_cast<std::size_t>(read) * channels; ++i) {
      const float sample = std::isfinite(block[i]) ? block[i] : 0.0f;
      low[i % channels] = std::min(low[i % channels], sample);
      high[i % channels] = std::max(high[i % channels], sample);
    }
  }
  std::vector<float> levels(channels);
  for (std::size_t c = 0; c < channels; ++c) levels[c] = high[c] - low[c];
  return levels;
}

std::size_t Loudest(const std::vector<float>& levels) {
  return static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

// Whether a channel is loud enough, beside the loudest, to carry a tape.
bool Audible(const std::vector<float>& levels, std::size_t channel) {
  const float loudest = levels[Loudest(levels)];
  return loudest >= k_min_signal && levels[channel] > k_quiet_share * loudest;
}

// When the chosen channel is silent and another carries a signal, says which to read.
std::optional<std::string> ChannelHint(const std::vector<float>& levels, int channel) {
  const std::size_t loudest = Loudest(levels);
  const auto chosen = static_cast<std::size_t>(channel);
  if (loudest == chosen || levels[loudest] < k_min_signal || Audible(levels, chosen)) {
    return std::nullopt;
  }
  return "channel " + std::to_string(channel) + " is silent but channel " +
         std::to_string(loudest) + " carries a signal: read it with --channel " +
         std::to_string(loudest);
}

// How regular a channel's pulses are over the start of the recording: the pulses in the
// sharpest peak of its histogram (one length and its neighbours). A tape's pilot and bits
// pile up on a few lengths; hiss, hum and music spread out.
uint64_t PulseRegularity(const fs::path& path, int channel) {
  HistogramLimits limits;
  limits.max_seconds = k_polarity_seconds;
  const auto pulses = OpenAudioPulses(path, channel, false);
  const PulseHistogram histogram = BuildHistogram(*pulses, limits);
  uint64_t sharpest = 0;
  for (const PulseCluster& cluster : histogram.FindClusters()) {
    uint64_t peak = 0;
    for (int32_t length = std::max(0, cluster.peak - 1);
         length <= std::min(histogram.bins() - 1, cluster.peak + 1); ++length) {
      peak += histogram.count(length);
    }
    sharpest = std::max(sharpest, peak);
  }
  return sharpest;
}

// The channel that carries the tape: of the channels loud enough to, the one whose pulses
// are clearly the most regular, else channel 0.
int ChannelCarryingTape(const fs::path& path, const std::vector<float>& levels) {
  int best = 0;
  uint64_t best_regularity = PulseRegularity(path, 0);
  for (std::size_t c = 1; c < levels.size(); ++c) {
    if (!Audible(levels, c)) continue;
    const uint64_t regularity = PulseRegularity(path, static_cast<int>(c));
    if (static_cast<double>(regularity) >
        k_clearly_more_regular * static_cast<double>(best_regularity)) {
      best = static_cast<int>(c);
      best_regularity = regularity;
    }
  }
  return best;
}

}  // namespace

TapeInfo ReadAudioInfo(const fs::path& path, const AudioOptions& options) {
  SF_INFO sf_info;
  const SoundFile file = OpenSoundFile(path, sf_info);
  TapeInfo info;
  info.kind = TapeKind::Audio;
  info.container = SoundContainerName(sf_info.format);
  info.sample_format = SampleFormatName(sf_info.format);
  info.sample_rate = sf_info.samplerate;
  info.channels = sf_info.channels;
  info.frames = sf_info.frames > 0 ? static_cast<uint64_t>(sf_info.frames) : 0;
  info.duration_seconds = static_cast<double>(info.frames) / sf_info.samplerate;
  if (options.channel && (*options.channel < 0 || *options.channel >= sf_info.channels)) {
    throw TapeError(FileMessage(path, ChannelProblem(*options.channel, sf_info.channels)));
  }
  if (info.frames == 0) info.warnings.push_back(FileMessage(path, "the recording holds no audio"));
  info.channel = options.channel.value_or(0);
  if (info.channels > 1 && info.frames > 0) {
    const std::vector<float> levels = ChannelLevels(path);
    if (options.channel) {
      if (auto hint = ChannelHint(levels, *options.channel)) {
        info.warnings.push_back(FileMessage(path, *hint));
      }
    } else {
      info.channel = ChannelCarryingTape(path, levels);
      if (info.channel != 0) {
        info.warnings.push_back(
            FileMessage(path, "reading channel " + std::to_string(info.channel) + " of " +
                                  std::to_string(info.channels) +
                                  ", the one that carries the tape (--channel picks another)"));
      }
    }
  }
  info.inverted =
      options.invert.has_value() ? *options.invert : ChooseInversion(path, info.channel);
  return info;
}

std::unique_ptr<PulseSource> OpenAudioPulses(const fs::path& path, int channel, bool invert,
                                             std::unique_ptr<FrameStream> rest) {
  return std::make_unique<AudioPulseSource>(path, channel, invert, std::move(rest));
}

}  // namespace nastro
