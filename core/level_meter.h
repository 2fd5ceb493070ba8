// The levels of a recording as it comes in: what a meter shows, and, over the first
// seconds of signal (a tape's leader), whether the level suits decoding, said in words a
// person acts on.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace nastro::core {

struct Levels {
  double seconds = 0;       // of recording so far
  double peak_dbfs = -120;  // over the last tenth of a second, the loudest channel
  double rms_dbfs = -120;
  bool clipping = false;         // samples at full scale in the last tenth of a second
  uint64_t clipped_samples = 0;  // over the whole recording
};

// How the level of the start of the tape suits decoding.
struct LevelAdvice {
  enum class Kind : uint8_t { Good, TooQuiet, Clipping, Hum };
  Kind kind = Kind::Good;
  std::string text;
};

class LevelMeter {
 public:
  // A signal this loud (peak, dBFS) is the tape, not the hiss of an empty input.
  static constexpr double k_signal_dbfs = -50;
  // Seconds of signal judged for the advice: well within any leader.
  static constexpr double k_judged_seconds = 3;
  // The level a tape is read best at, its peak in dBFS: below, the hiss of the input counts;
  // above, the tops of the waves risk the clipping that flattens them.
  static constexpr double k_too_quiet_dbfs = -30;
  static constexpr double k_loud_dbfs = -1;

  explicit LevelMeter(int rate, int channels);

  // From the thread that reads the recording.
  void Add(std::span<const float> interleaved);

  // From any thread.
  [[nodiscard]] Levels Current() const;
  // Once, as soon as the start of the signal has been judged; nullopt before and after.
  [[nodiscard]] std::optional<LevelAdvice> TakeAdvice();
  // Seconds since the signal was last above the hiss (0 while it plays).
  [[nodiscard]] double SilentSeconds() const;

 private:
  void JudgeStart();

  int m_rate;
  int m_channels;
  mutable std::mutex m_mutex;
  Levels m_levels;
  // The current tenth of a second.
  uint64_t m_window_frames = 0;
  double m_window_peak = 0;
  double m_window_square = 0;
  bool m_window_clipped = false;
  uint64_t m_frames = 0;
  uint64_t m_silent_frames = 0;
  // The start of the signal, judged once.
  uint64_t m_judged_frames = 0;
  double m_judged_peak = 0;
  uint64_t m_judged_clipped = 0;
  double m_judged_square = 0;
  double m_hum_cos[2] = {0, 0};  // 50 and 60 Hz, summed over the judged samples
  double m_hum_sin[2] = {0, 0};
  bool m_judged = false;
  std::optional<LevelAdvice> m_advice;
};

}  // namespace nastro::core
