// Sound-card capture through PortAudio: the input devices there are, and a device's
// samples as a stream of frames.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_stream.h"

namespace nastro::capture {

struct InputDevice {
  int index = 0;            // PortAudio's
  std::string name;         // "HDA Intel PCH: ALC257 Analog (hw:0,0)"
  std::string host_api;     // "ALSA"
  int max_channels = 0;     // input channels
  double default_rate = 0;  // Hz
  bool is_default = false;  // the system's default input
};

// The error a capture device gives: the message says which device and what went wrong.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps PortAudio initialised while it lives (it prints the host's own probing chatter,
// which is kept off the terminal).
class SoundCards {
 public:
  SoundCards();  // throws CaptureError
  ~SoundCards();
  SoundCards(const SoundCards&) = delete;
  SoundCards& operator=(const SoundCards&) = delete;

  [[nodiscard]] std::vector<InputDevice> InputDevices() const;
  // The device a user named: its number in the list, or a part of its name (letter case
  // aside; the first match); the default input for nullopt. Throws CaptureError naming the
  // choice when there is no such input device.
  [[nodiscard]] InputDevice Find(const std::optional<std::string>& choice) const;

  // Starts capturing `channels` channels at `rate` from `device`. The stream's frames come
  // as the card delivers them; it ends once `stop` is set. Throws CaptureError.
  [[nodiscard]] std::unique_ptr<FrameStream> Open(const InputDevice& device, int rate, int channels,
                                                  const std::atomic<bool>* stop) const;
};

}  // namespace nastro::capture
