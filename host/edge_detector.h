// Turns audio samples into edges and pulses: zero crossings of the recording, with the DC
// offset removed, kept where the half-wave they start stands out from the half-waves
// around it and from the hiss, and placed between samples.
//
// It works in sub-blocks of k_sub_block samples with constant state, so a recording of
// any length streams through it:
//  - the filter pass turns the samples (16-bit or float) into a copy smoothed by a short
//    triangle, which keeps the tape's cycles and halves the hiss, and on every other
//    sub-block measures its peak and mean level;
//  - the crossing scan lists every sign change of the smoothed copy from the sign bits of
//    32 samples at a time;
//  - each half-wave is then judged, a few half-waves late, on its peak. It is hiss when it
//    does not rise above the noise gate, which stands above the hiss measured where there
//    is no signal (sub-blocks whose peak is far above their mean and which cross zero
//    often); a run of half-waves as wide as a tape's need only clear the hiss itself, so
//    a dropout on a hissy tape keeps its cycles. Otherwise it turns the signal over when it reaches
//    k_level_share of the half-waves around it: the lower of the envelope of those before it and
//    the highest of the next few. A dropout's first weak cycles and a dull recording's short cycles
//    keep their crossings; a glitch inside a loud half-wave does not make one. A half-wave
//    narrower than any tape's (a codec's ringing) must reach twice that share, one as wide
//    as a tape's only two thirds of it.
// A crossing kept is timed on the recording itself where it crosses once near the
// smoothed crossing, so that smoothing does not bend the timing of short cycles next to
// long ones; where it crosses back and forth (hiss, a codec's ringing), the smoothed
// crossing is the better guess. At low sample rates, where the copy is not smoothed, a
// cubic through four samples places it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace nastro {

// A confirmed crossing.
struct Edge {
  double time = 0;  // in samples from the first sample processed
  float peak = 0;   // the height of the half-wave it starts, full scale 1
  bool rising = false;
  // Its half-wave stood no higher than the hiss, and the recording crossed back and forth
  // (or not at all) near where the smoothed copy crossed: where it lies is the hiss's
  // guess, not the tape's, as inside a dropout on a hissy tape.
  bool guessed = false;
};

class EdgeDetector {
 public:
  static constexpr std::size_t k_sub_block = 512;

  // units_per_second sets the unit of the pulses emitted: host units by default, a finer
  // one for analysis. invert times rising crossings instead of falling ones.
  EdgeDetector(double sample_rate, bool invert, double units_per_second);

  // Appends to pulses one length per chosen crossing after the first, and, when
  // pulse_ends is given, the exact time of each pulse's closing crossing, in samples.
  // 16-bit samples are full scale at 32768. A crossing is confirmed a few half-waves
  // after it, so the pulses lag the samples a little.
  void Process(std::span<const float> samples, std::vector<int32_t>& pulses,
               std::vector<double>* pulse_ends = nullptr);
  void Process(std::span<const int16_t> samples, std::vector<int32_t>& pulses,
               std::vector<double>* pulse_ends = nullptr);
  // At the end of the recording: judges the half-waves still waiting, the last one on
  // what it reached, so that the last pulse's closing crossing counts.
  void Finish(std::vector<int32_t>& pulses, std::vector<double>* pulse_ends = nullptr);

  // Appends every confirmed crossing, falling and rising, for the polarity judge.
  void ProcessEdges(std::span<const float> samples, std::vector<Edge>& edges);
  void ProcessEdges(std::span<const int16_t> samples, std::vector<Edge>& edges);

  // Measures the levels of signal and hiss without judging any crossing. A detector
  // that surveys the start of a recording and then hands its levels to the one that
  // reads it lets the reader gate the hiss of a lead-in before the signal has begun.
  void Survey(std::span<const float> samples);
  void Survey(std::span<const int16_t> samples);
  void AdoptLevels(const EdgeDetector& surveyor);

  // The pulses emitted so far that hold a guessed crossing (see Edge), at either end or
  // in the middle, by index from the first pulse emitted, in order; each given once.
  [[nodiscard]] std::vector<uint64_t> TakeGuessedPulses() { return std::exchange(m_guessed, {}); }

  // The loudest signal met so far, full scale 1, decaying slowly.
  [[nodiscard]] float signal_level() const { return m_signal; }
  // The level up to which half-waves are taken for hiss.
  [[nodiscard]] float noise_gate() const { return m_gate; }

 private:
  // Half-waves judged only after this many more have ended.
  static constexpr std::size_t k_lookahead = 3;
  // The half-waves of a sub-block not yet judged, each from the crossing that starts it:
  // those waiting from earlier sub-blocks, then one per crossing.
  static constexpr std::size_t k_waves = k_sub_block + k_lookahead + 2;
  struct HalfWaves {
    std::array<double, k_waves> time{};  // of the starting crossing, once worked out
    std::array<uint32_t, k_waves> at{};  // where that crossing is in the current sub-block
    std::array<bool, k_waves> timed{};
    // Timed on the smoothed copy: the recording crossed back and forth, or not at all,
    // near the crossing.
    std::array<bool, k_waves> rough{};
    std::array<bool, k_waves> negative{};
    std::array<float, k_waves> peak{};       // once it has ended
    std::array<uint32_t, k_waves> length{};  // in samples, once it has ended
  };
  // What the judging knows of the signal so far.
  struct Judgement {
    bool known = false;     // whether the signal has turned over once
    bool negative = false;  // the side it is on
    float envelope = 0;
    float high_peaks = 0;  // running means of the peaks either side, for the offset
    float low_peaks = 0;
  };

  template <typename Sample>
  void RunPulses(std::span<const Sample> samples, std::vector<int32_t>& pulses,
                 std::vector<double>* pulse_ends);
  void AddPulses(std::span<const Edge> edges, std::vector<int32_t>& pulses,
                 std::vector<double>* pulse_ends);
  // Runs the detector over the samples, handing each sub-block's edges to use_edges.
  template <typename Sample, typename UseEdges>
  void Run(std::span<const Sample> samples, UseEdges use_edges);
  template <typename Sample>
  void RunSurvey(std::span<const Sample> samples);
  template <typename Sample>
  void Filter(std::span<const Sample> block, bool measure);
  std::size_t Scan(std::size_t count);
  [[nodiscard]] float SampledPeak(std::size_t from, std::size_t to) const;
  void JudgeCrossings(std::size_t crossings, std::size_t count);
  bool Judge(std::size_t slot, float ahead, bool in_rhythm, Judgement& judgement, Edge& edge);
  [[nodiscard]] double TimeCrossing(std::size_t slot, bool& rough) const;
  [[nodiscard]] double CrossingTime(std::size_t at, bool falling, bool& rough) const;
  void TrackLevels(std::size_t crossings);
  void TrackOffset();
  void Shift(std::size_t count);

  // Input samples kept in front of each sub-block: the filter's reach and the search for
  // the raw crossing. Smoothed samples kept in front: what the cubic needs.
  static constexpr std::size_t k_max_reach = 30;
  static constexpr std::size_t k_input_history = k_max_reach + 4;
  static constexpr std::size_t k_history = 3;

  // Settings, by width so that the members pack.
  double m_units_per_sample;
  double m_noise_crossings;  // the fewest crossings in a sub-block of hiss
  uint32_t m_narrow = 0;     // half-waves shorter than this many samples are narrow
  // Half-waves this many samples long or more are as wide as a tape's; none where the
  // copy is not smoothed.
  uint32_t m_wide = std::numeric_limits<uint32_t>::max();
  std::size_t m_reach;    // taps of the triangle filter, minus one; it delays by half this
  float m_offset_weight;  // per sub-block
  float m_signal_decay;   // per sub-block
  float m_floor_rise;     // per noise-like sub-block
  bool m_invert;
  bool m_cubic;
  std::array<float, k_max_reach + 1> m_taps{};

  // Where the detector stands: samples consumed before the current sub-block, sub-blocks
  // surveyed, the last chosen edge.
  int64_t m_position = 0;
  std::size_t m_surveyed = 0;
  double m_last_edge = 0;
  // Pulses emitted, whether a crossing of the pulse being built was guessed, and the
  // pulses that held one, not yet taken.
  uint64_t m_pulses_emitted = 0;
  bool m_pulse_guessed = false;
  std::vector<uint64_t> m_guessed;

  // The sub-block's samples, smoothed samples and crossings.
  std::array<float, k_input_history + k_sub_block> m_input{};
  std::array<float, k_history + k_sub_block> m_filtered{};
  std::array<uint32_t, k_sub_block + 1> m_cross_at{};

  // The edges confirmed in the current sub-block: at most one per half-wave judged.
  std::array<Edge, k_waves> m_edges{};
  std::size_t m_found_edges = 0;

  // Half-waves waiting to be judged, at the front of m_waves; the last is still open. Its
  // first sample in this sub-block, and its peak before that.
  HalfWaves m_waves;
  std::size_t m_waiting = 0;
  std::size_t m_open_start = 0;
  float m_open_peak = 0;
  uint32_t m_open_length = 0;
  Judgement m_judgement;

  // The offset, and the swing of the samples since it was last set from one.
  std::size_t m_swing_samples = 0;
  float m_offset = 0;
  float m_swing_low = 0;
  float m_swing_high = 0;

  // Sub-block statistics from the filter pass, when it measured them; levels.
  float m_block_peak = 0;
  float m_block_mean = 0;
  float m_signal = 0;
  float m_floor = 0;  // the hiss's sub-block peak; 0 until hiss has been met
  float m_gate = 0;
  float m_wide_gate = 0;  // for a run of tape-like half-waves

  // The sign bit of the last sample scanned.
  uint32_t m_negative = 0;
  bool m_started = false;
  bool m_measure = false;
  bool m_measured = false;
  bool m_have_edge = false;
};

}  // namespace nastro
