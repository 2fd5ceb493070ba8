/*
 * Captures sound-card input through PortAudio. SoundCards keeps the library initialised, lists the
 * input devices, picks one by its number or by part of its name, and opens it as a blocking
 * float32 stream. That stream is wrapped in a CardStream, which hands out interleaved frames at
 * most 1024 at a time until the stop flag is set. Initialising and opening run with standard error
 * silenced. A CardStream stops and closes its stream in its destructor, so it needs PortAudio
 * still initialised when it is destroyed.
 */
#include "sound_card.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace nastro::capture {
namespace {

// Frames read at once: about 23 ms at 44.1 kHz, so a stop is heard at once and the
// decoding is never far behind the card.
constexpr unsigned long k_frames_per_read = 1024;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Runs `work` with standard error pointed at /dev/null: ALSA's probing of every PCM it
// knows prints a line for each that cannot be opened, which says nothing to a user.
template <typename Work>
auto Quietly(Work work) {
  // The saved copy lets standard error be restored afterwards; if dup fails, standard error is
  // never redirected, so nothing is lost.
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  // Restore puts standard error back in its destructor, which runs after work() has produced its
  // result and also when work() throws.
  struct Restore {
    int saved;
    ~Restore() {
      if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
      }
    }
  } restore{saved};
  return work();
}

class CardStream final : public FrameStream {
 public:
  CardStream(PaStream* stream, int rate, int channels, const std::atomic<bool>* stop,
             std::string device)
      : m_stream(stream),
        m_rate(rate),
        m_channels(channels),
        m_stop(stop),
        m_device(std::move(device)) {}
  ~CardStream() override {
    Pa_StopStream(m_stream);
    Pa_CloseStream(m_stream);
  }
  CardStream(const CardStream&) = delete;
  CardStream& operator=(const CardStream&) = delete;

  [[nodiscard]] int sample_rate() const override { return m_rate; }
  [[nodiscard]] int channels() const override { return m_channels; }

  std::size_t ReadFrames(std::span<float> interleaved) override {
    // Returning zero frames is how the stream reports its end, so a set stop flag ends it before
    // any further blocking read.
    if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed)) return 0;
    // The read is capped at the number of whole frames the buffer holds and at 1024 frames; for
    // example, 4096 floats at 2 channels give 2048 frames, capped to 1024.
    const auto frames = std::min<unsigned long>(
        k_frames_per_read, interleaved.size() / static_cast<std::size_t>(m_channels));
    const PaError error = Pa_ReadStream(m_stream, interleaved.data(), frames);
    // An overflow lost samples the card had: the frames read are still good, and the
    // decoding hears the gap as a dropout.
    if (error != paNoError && error != paInputOverflowed) {
      throw CaptureError(m_device + ": capture stopped: " + Pa_GetErrorText(error));
    }
    return frames;
  }

 private:
  PaStream* m_stream;
  int m_rate;
  int m_channels;
  const std::atomic<bool>* m_stop;
  std::string m_device;
};

}  // namespace

SoundCards::SoundCards() {
  const PaError error = Quietly([] { return Pa_Initialize(); });
  if (error != paNoError) {
    throw CaptureError(std::string("cannot reach the sound system: ") + Pa_GetErrorText(error));
  }
}

SoundCards::~SoundCards() {
  Pa_Terminate();
}

std::vector<InputDevice> SoundCards::InputDevices() const {
  std::vector<InputDevice> devices;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // Output-only devices are skipped, but each kept device keeps PortAudio's own index, so Open
    // can pass it straight back.
    if (info == nullptr || info->maxInputChannels <= 0) continue;
    InputDevice device;
    device.index = i;
    device.name = info->name != nullptr ? info->name : "";
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    device.host_api = api != nullptr && api->name != nullptr ? api->name : "";
    device.max_channels = info->maxInputChannels;
    device.default_rate = info->defaultSampleRate;
    // With no default input, PortAudio reports paNoDevice, so no device is marked and Find falls
    // back to the first one.
    device.is_default = i == default_input;
    devices.push_back(std::move(device));
  }
  return devices;
}

InputDevice SoundCards::Find(const std::optional<std::string>& choice) const {
  const std::vector<InputDevice> devices = InputDevices();
  if (devices.empty()) throw CaptureError("no input devices found (nastro record --list-devices)");
  if (!choice) {
    for (const InputDevice& device : devices) {
      if (device.is_default) return device;
    }
    return devices.front();
  }
  // An all-digit choice such as "3" matches only device index 3, never a name containing "3". An
  // empty choice is not a number, and as a name fragment it matches the first device.
  const bool number = !choice->empty() && std::all_of(choice->begin(), choice->end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  for (const InputDevice& device : devices) {
    if (number ? std::to_string(device.index) == *choice
               : Lower(device.name).find(Lower(*choice)) != std::string::npos) {
      return device;
    }
  }
  throw CaptureError("--device " + *choice +
                     ": no such input device (nastro record --list-devices lists them)");
}

std::unique_ptr<FrameStream> SoundCards::Open(const InputDevice& device, int rate, int channels,
                                              const std::atomic<bool>* stop) const {
  PaStreamParameters input{};
  input.device = device.index;
  input.channelCount = channels;
  input.sampleFormat = paFloat32;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
  // Without device info, the suggested latency falls back to 0.1 seconds.
  input.suggestedLatency = info != nullptr ? info->defaultHighInputLatency : 0.1;
  PaStream* stream = nullptr;
  PaError error = Quietly([&] {
    // No callback is given, so the stream is in blocking mode and is read by Pa_ReadStream. Its
    // buffer size matches the read size, and paClipOff stops PortAudio clipping the samples.
    return Pa_OpenStream(&stream, &input, nullptr, rate, k_frames_per_read, paClipOff, nullptr,
                         nullptr);
  });
  // The stream is started only once it has opened, and one that opened but failed to start is
  // closed before the error is thrown.
  if (error == paNoError) error = Pa_StartStream(stream);
  if (error != paNoError) {
    if (stream != nullptr) Pa_CloseStream(stream);
    throw CaptureError(device.name + ": cannot capture " + std::to_string(channels) +
                       " channel(s) at " + std::to_string(rate) + " Hz: " + Pa_GetErrorText(error));
  }
  // From here on, the CardStream owns the stream and closes it.
  return std::make_unique<CardStream>(stream, rate, channels, stop, device.name);
}

}  // namespace nastro::capture
