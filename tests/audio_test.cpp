// Audio tapes: pulse extraction from recordings of every common shape and flaw, and the
// audio writer, read back through the same path the nastro command uses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "edge_detector.h"
#include "format_registry.h"
#include "plugin_harness.h"
#include "pulse_units.h"
#include "tape_encoder.h"
#include "tape_file.h"
#include "tape_test_support.h"
#include "tape_writer.h"

namespace nastro::test {
namespace {

using encode::AudioContainer;
using encode::Waveform;

// A com64-like pilot, data bits of three formats mixed, a pause and more data.
std::vector<uint32_t> TestCycles() {
  std::vector<uint32_t> cycles(600, 392);
  uint32_t state = 12345;
  const uint32_t lengths[] = {392, 600, 232, 528, 384, 688, 216, 312};
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245 + 12345;
    cycles.push_back(lengths[(state >> 16) % 8]);
  }
  cycles.push_back(295574);  // 0.3 s
  cycles.insert(cycles.end(), 400, 600);
  return cycles;
}

std::vector<int32_t> Expected(const std::vector<uint32_t>& cycles, double speed = 1.0) {
  std::vector<int32_t> units;
  units.reserve(cycles.size());
  for (uint32_t pulse : cycles) {
    units.push_back(static_cast<int32_t>(
        std::lround(speed * static_cast<double>(pulse) * k_host_units_per_second / k_clock_pal)));
  }
  return units;
}

// The largest difference, pulse by pulse, relative to the pulse for pauses.
void ExpectPulsesNear(const std::vector<int32_t>& actual, const std::vector<int32_t>& expected,
                      int32_t tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  int wrong = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const int32_t allowed = std::max(tolerance, expected[i] / 200);
    if (std::abs(actual[i] - expected[i]) > allowed && ++wrong <= 5) {
      ADD_FAILURE() << "pulse " << i << ": " << actual[i] << ", expected " << expected[i];
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct Sound {
  std::vector<float> samples;  // interleaved
  int rate = 0;
  int channels = 1;
};

Sound ReadSound(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  if (file == nullptr) return {};
  Sound sound{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)),
              info.samplerate, info.channels};
  sf_readf_float(file, sound.samples.data(), info.frames);
  sf_close(file);
  return sound;
}

void WriteSound(const std::filesystem::path& path, const Sound& sound, int format) {
  SF_INFO info{};
  info.samplerate = sound.rate;
  info.channels = sound.channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(file, sound.samples.data(),
                  static_cast<sf_count_t>(sound.samples.size()) / sound.channels);
  sf_close(file);
}

// What a worn recording adds: a gain, an offset, hiss, and maybe the other polarity.
struct Flaws {
  float gain = 1;
  float offset = 0;
  float noise = 0;  // peak, full scale 1
  bool invert = false;
};

void Degrade(Sound& sound, const Flaws& flaws) {
  uint32_t state = 99;
  for (float& sample : sound.samples) {
    state = state * 1664525 + 1013904223;
    const float hiss = (static_cast<float>(state >> 8) / 16777216.0f * 2 - 1) * flaws.noise;
    sample = (flaws.invert ? -sample : sample) * flaws.gain + flaws.offset + hiss;
  }
}

using Audio = ScratchDir;

TEST_F(Audio, WrittenPulsesReadBackAtEveryRateWaveformAndContainer) {
  const auto cycles = TestCycles();
  const auto expected = Expected(cycles);
  for (int rate : {44100, 48000, 22050, 96000}) {
    for (Waveform waveform : {Waveform::Square, Waveform::Rounded}) {
      for (AudioContainer container : {AudioContainer::Wav, AudioContainer::Flac}) {
        SCOPED_TRACE(std::to_string(rate) +
                     (waveform == Waveform::Square ? " square" : " rounded") +
                     (container == AudioContainer::Wav ? " wav" : " flac"));
        const auto path = Path("tape.audio");
        encode::WriteAudio(path, cycles, {container, rate, waveform});
        const auto tape = TapeFile::Open(path);
        EXPECT_EQ(tape.info().kind, TapeKind::Audio);
        EXPECT_EQ(tape.info().container, container == AudioContainer::Wav ? "WAV" : "FLAC");
        EXPECT_EQ(tape.info().sample_rate, rate);
        EXPECT_EQ(tape.info().sample_format, "16-bit PCM");
        EXPECT_FALSE(tape.info().inverted);
        ExpectPulsesNear(ReadAllPulses(tape), expected, 1);
      }
    }
  }
}

TEST_F(Audio, SquareWavesKeepTheirTimingExactly) {
  // The writer places each edge between samples; the reader must find it there again,
  // pulse after pulse, with no drift across the tape.
  const auto cycles = TestCycles();
  const auto path = Path("tape.wav");
  encode::WriteAudio(path, cycles, {AudioContainer::Wav, 48000, Waveform::Square});
  const auto pulses = ReadAllPulses(TapeFile::Open(path));
  ASSERT_EQ(pulses.size(), cycles.size());
  int64_t total = 0;
  int64_t expected_total = 0;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    total += pulses[i];
    expected_total += CyclesToHostUnits(cycles[i], k_clock_pal);
  }
  EXPECT_EQ(pulses, Expected(cycles));
  EXPECT_EQ(total, expected_total);
}

TEST_F(Audio, SurvivesTheFlawsOfRealRecordings) {
  const auto cycles = TestCycles();
  const auto expected = Expected(cycles);
  const auto clean = Path("clean.wav");
  encode::WriteAudio(clean, cycles, {AudioContainer::Wav, 44100, Waveform::Rounded});
  struct Case {
    std::string name;
    Flaws flaws;
    int format;
  };
  const std::vector<Case> cases = {
      {"quiet 8-bit", {.gain = 0.3f}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
      {"offset 24-bit", {.offset = 0.3f}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"hissy float", {.noise = 0.05f}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"everything AIFF",
       {.gain = 0.5f, .offset = -0.2f, .noise = 0.03f},
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"loud 32-bit", {.gain = 1.6f}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sound sound = ReadSound(clean);
    Degrade(sound, c.flaws);
    const auto path = Path("flawed");
    WriteSound(path, sound, c.format);
    const auto tape = TapeFile::Open(path);
    EXPECT_FALSE(tape.info().inverted);
    ExpectPulsesNear(ReadAllPulses(tape), expected, 1);
  }
}

TEST_F(Audio, SixteenBitSamplesReadAsTheyAreGiveTheFloatPathsPulses) {
  // 16-bit PCM is read as 16-bit samples; the same samples stored as float take the float
  // path. Both must see the same signal, hissy and off-centre, down to the last pulse.
  const auto cycles = TestCycles();
  const auto clean = Path("clean.wav");
  encode::WriteAudio(clean, cycles, {AudioContainer::Wav, 44100, Waveform::Rounded});
  Sound sound = ReadSound(clean);
  Degrade(sound, {.gain = 0.7f, .offset = 0.1f, .noise = 0.05f});
  const auto shorts = Path("shorts.wav");
  WriteSound(shorts, sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto floats = Path("floats.wav");
  WriteSound(floats, ReadSound(shorts), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const auto from_shorts = ReadAllPulses(TapeFile::Open(shorts));
  EXPECT_EQ(from_shorts, ReadAllPulses(TapeFile::Open(floats)));
  ExpectPulsesNear(from_shorts, Expected(cycles), 1);
}

TEST_F(Audio, InfinitiesAndNaNsInAFloatRecordingLeaveTheTimingSound) {
  const auto cycles = TestCycles();
  const auto clean = Path("clean.wav");
  encode::WriteAudio(clean, cycles, {AudioContainer::Wav, 44100, Waveform::Square});
  Sound sound = ReadSound(clean);
  const float poison[] = {std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t i = 997, k = 0; i < sound.samples.size(); i += 4999, ++k) {
    sound.samples[i] = poison[k % 3];
  }
  const auto path = Path("poisoned.wav");
  SF_INFO info{};
  info.samplerate = sound.rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, sound.samples.data(), static_cast<sf_count_t>(sound.samples.size()));
  sf_close(file);

  const std::vector<int32_t> pulses = ReadAllPulses(TapeFile::Open(path));
  // A poisoned sample may cost the pulse around it, never the timing of the rest.
  EXPECT_TRUE(std::all_of(pulses.begin(), pulses.end(), [](int32_t pulse) { return pulse >= 0; }));
  const auto expected = static_cast<double>(cycles.size());
  EXPECT_NEAR(static_cast<double>(pulses.size()), expected, expected * 0.01);
}

TEST_F(Audio, FindsTheRightPolarityOrTakesTheForcedOne) {
  const auto cycles = TestCycles();
  const auto clean = Path("clean.wav");
  encode::WriteAudio(clean, cycles, {AudioContainer::Wav, 44100, Waveform::Square});
  Sound sound = ReadSound(clean);
  Degrade(sound, {.noise = 0.02f, .invert = true});
  const auto path = Path("inverted.wav");
  WriteSound(path, sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  const auto found = TapeFile::Open(path);
  EXPECT_TRUE(found.info().inverted);
  ExpectPulsesNear(ReadAllPulses(found), Expected(cycles), 1);

  const auto forced = TapeFile::Open(path, {.channel = 0, .invert = false});
  EXPECT_FALSE(forced.info().inverted);
  // Timed on the wrong edge, a pulse spans the second half of one cycle and the first
  // half of the next.
  const auto wrong = ReadAllPulses(forced);
  ASSERT_EQ(wrong.size(), cycles.size() - 1);
  EXPECT_EQ(wrong[700], CyclesToHostUnits((cycles[700] + cycles[701]) / 2, k_clock_pal));
  EXPECT_TRUE(TapeFile::Open(clean, {.channel = 0, .invert = true}).info().inverted);
}

// Every format, square or rounded, as written or turned over, decodes with the polarity
// chosen for it. Timed on the wrong edges, a rounded wave's pulses blur so that the old
// histogram measure preferred them; a clipped, off-centre signal bends every cycle's
// split between its halves, which must not pass for the wrong edges' unevenness either.
class AutomaticPolarity : public ScratchDir, public ::testing::WithParamInterface<FormatInfo> {
 protected:
  // tl_alder reads a chiocciola tape's loader through tl_maple, which it finds at
  // plugins/tl_maple.so from the working folder.
  void SetUp() override {
    ScratchDir::SetUp();
    std::filesystem::create_directories(Path("plugins"));
    std::filesystem::create_symlink(PluginPath("tl_maple"), Path("plugins") / "tl_maple.so");
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(Path(""));
  }
  void TearDown() override {
    std::filesystem::current_path(m_previous);
    ScratchDir::TearDown();
  }

 private:
  std::filesystem::path m_previous;
};

TEST_P(AutomaticPolarity, EveryWaveformAndFlawDecodes) {
  const FormatInfo& format = GetParam();
  encode::Program program{0xC000, {}, encode::Program::MakeName("POLE")};
  for (int i = 0; i < 300; ++i) program.data.push_back(static_cast<uint8_t>(i * 29 + i / 7));
  const auto cycles = encode::EncodeTape(format.name, std::span(&program, 1));
  std::vector<uint8_t> loaded = program.data;  // a format of whole blocks pads it
  loaded.resize(std::max(loaded.size(), format.padded_below), 0x00);
  struct Case {
    std::string name;
    Flaws flaws;
    int labelled_rate;  // written at 44100 Hz, labelled with this: 46305 plays 5% slow
  };
  const std::vector<Case> cases = {
      {"as written", {}, 44100},
      {"inverted", {.invert = true}, 44100},
      {"inverted, clipped off-centre, hissy",
       {.gain = 2, .offset = 0.6f, .noise = 0.05f, .invert = true},
       44100},
      {"hissy, offset, 5% fast", {.offset = -0.2f, .noise = 0.05f}, 46305},
      {"inverted, 5% slow", {.invert = true}, 42000},
  };
  for (Waveform waveform : {Waveform::Square, Waveform::Rounded}) {
    const auto clean = Path("clean.wav");
    encode::WriteAudio(clean, cycles, {AudioContainer::Wav, 44100, waveform});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(waveform == Waveform::Square ? "square, " : "rounded, ") + c.name);
      Sound sound = ReadSound(clean);
      Degrade(sound, c.flaws);
      sound.rate = c.labelled_rate;
      const auto path = Path("tape.wav");
      WriteSound(path, sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      const auto tape = TapeFile::Open(path);
      EXPECT_EQ(tape.info().inverted, c.flaws.invert);
      // Undo the speed error as --speed would, so that only the polarity is on trial.
      const double speed = static_cast<double>(c.labelled_rate) / 44100;
      std::vector<int32_t> pulses = ReadAllPulses(tape);
      for (int32_t& pulse : pulses) pulse = static_cast<int32_t>(std::lround(pulse * speed));
      const auto files = PluginHarness(PluginPath(format.plugin), std::move(pulses)).All();
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].data, AsLoaded(format, program).data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, AutomaticPolarity, ::testing::ValuesIn(k_formats),
                         [](const ::testing::TestParamInfo<FormatInfo>& format) {
                           return std::string(format.param.name);
                         });

TEST_F(Audio, ASpeedErrorScalesEveryPulse) {
  // Recorded at 46305 Hz but labelled 44100: the tape plays 5% slow.
  const auto cycles = TestCycles();
  const auto path = Path("slow.wav");
  encode::WriteAudio(path, cycles, {AudioContainer::Wav, 46305, Waveform::Rounded});
  Sound sound = ReadSound(path);
  sound.rate = 44100;
  WriteSound(path, sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ExpectPulsesNear(ReadAllPulses(TapeFile::Open(path)), Expected(cycles, 1.05), 1);
}

TEST_F(Audio, ReadsTheChosenChannel) {
  const auto cycles = TestCycles();
  const auto mono = Path("mono.wav");
  encode::WriteAudio(mono, cycles, {AudioContainer::Wav, 44100, Waveform::Square});
  const Sound tape = ReadSound(mono);
  Sound stereo{{}, tape.rate, 2};
  uint32_t state = 7;
  for (float sample : tape.samples) {
    state = state * 1664525 + 1013904223;
    stereo.samples.push_back(static_cast<float>(state >> 8) / 16777216.0f * 0.0005f);  // faint hum
    stereo.samples.push_back(sample);
  }
  // 24-bit FLAC is read as float, 16-bit WAV as 16-bit samples.
  struct Case {
    std::string name;
    int format;
    std::string container;
    std::string sample_format;
  };
  const std::vector<Case> cases = {
      {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC", "24-bit PCM"},
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV", "16-bit PCM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Path(c.name);
    WriteSound(path, stereo, c.format);
    const auto right = TapeFile::Open(path, {.channel = 1});
    EXPECT_EQ(right.info().channels, 2);
    EXPECT_EQ(right.info().container, c.container);
    EXPECT_EQ(right.info().sample_format, c.sample_format);
    ExpectPulsesNear(ReadAllPulses(right), Expected(cycles), 1);
    EXPECT_TRUE(right.info().warnings.empty());
    const auto left = TapeFile::Open(path, {.channel = 0});
    EXPECT_TRUE(ReadAllPulses(left).empty());
    // The silent channel says which one carries the tape.
    ASSERT_EQ(left.info().warnings.size(), 1U);
    EXPECT_NE(left.info().warnings[0].find("read it with --channel 1"), std::string::npos)
        << left.info().warnings[0];
    for (int channel : {2, -1}) {
      try {
        (void)TapeFile::Open(path, {.channel = channel});
        ADD_FAILURE() << channel;
      } catch (const TapeError& error) {
        EXPECT_NE(std::string(error.what()).find(path.string() + ": no channel"), std::string::npos)
            << error.what();
      }
    }
  }
}

// With no channel asked for, the channel that carries the tape is read: not the louder one
// (hiss can be loud), not another when both carry it, and never a near-silent one.
TEST_F(Audio, ReadsTheChannelThatCarriesTheTape) {
  encode::Program program{0x0801, {}, encode::Program::MakeName("WHICH")};
  for (int i = 0; i < 300; ++i) program.data.push_back(static_cast<uint8_t>(i * 11));
  const auto mono = Path("mono.wav");
  encode::WriteAudio(mono, encode::EncodeTape("com64", std::span(&program, 1)));
  const Sound tape = ReadSound(mono);
  enum class Other : uint8_t { Hum, Hiss, Tape };
  struct Case {
    const char* name;
    int tape_channel;
    Other other;
    int expected;
  };
  const std::vector<Case> cases = {
      {"tape right, hum left", 1, Other::Hum, 1},
      {"tape right, loud hiss left", 1, Other::Hiss, 1},
      {"tape left, loud hiss right", 0, Other::Hiss, 0},
      {"tape on both", 1, Other::Tape, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sound stereo{{}, tape.rate, 2};
    uint32_t state = 7;
    for (const float full : tape.samples) {
      const float sample = full * 0.4f;  // quieter than the hiss
      state = state * 1664525 + 1013904223;
      const float random = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      const float other = c.other == Other::Hum    ? random * 0.001f
                          : c.other == Other::Hiss ? random * 1.8f
                                                   : sample;
      stereo.samples.push_back(c.tape_channel == 0 ? sample : other);
      stereo.samples.push_back(c.tape_channel == 0 ? other : sample);
    }
    const auto path = Path("stereo.wav");
    WriteSound(path, stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const TapeFile chosen = TapeFile::Open(path);
    EXPECT_EQ(chosen.info().channel, c.expected);
    const bool noted =
        !chosen.info().warnings.empty() && chosen.info().warnings[0].find(
                                               "reading channel 1 of 2, the one that "
                                               "carries the tape") != std::string::npos;
    EXPECT_EQ(noted, c.expected == 1);
    const auto files = PluginHarness(PluginPath("tl_birch"), ReadAllPulses(chosen)).All();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].data, program.data);
    // Asked for, the other channel is read all the same.
    EXPECT_EQ(TapeFile::Open(path, {.channel = 1 - c.expected}).info().channel, 1 - c.expected);
  }
}

TEST_F(Audio, BirchDecodesAComTapeFromWavAndFlac) {
  encode::Program program{0x0801, {}, encode::Program::MakeName("AUDIO")};
  for (int i = 0; i < 2000; ++i) program.data.push_back(static_cast<uint8_t>(i * 13 + 1));
  const auto cycles = encode::EncodeTape("com64", std::span(&program, 1));
  const std::vector<std::pair<std::string, encode::AudioWriteOptions>> cases = {
      {"tape.wav", {AudioContainer::Wav, 44100, Waveform::Square}},
      {"tape.flac", {AudioContainer::Flac, 48000, Waveform::Rounded}},
  };
  for (const auto& [name, options] : cases) {
    encode::WriteAudio(Path(name), cycles, options);
    const auto files =
        PluginHarness(PluginPath("tl_birch"), ReadAllPulses(TapeFile::Open(Path(name)))).All();
    ASSERT_EQ(files.size(), 1u) << name;
    EXPECT_EQ(files[0].data, program.data) << name;
    EXPECT_EQ(files[0].header.StartAddress, 0x0801) << name;
  }
}

TEST_F(Audio, RejectsWhatLibsndfileCannotRead) {
  // A WAV header that promises more than it holds, and one cut inside its header.
  const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0x24, 0,   0,   0,
                                     'W', 'A', 'V', 'E', 'f',  'm', 't', ' '};
  for (const auto& bytes : {riff, std::vector<uint8_t>(riff.begin(), riff.begin() + 6)}) {
    const auto path = WriteBytes("broken.wav", bytes);
    try {
      (void)TapeFile::Open(path);
      ADD_FAILURE() << "opened";
    } catch (const TapeError& error) {
      const std::string message = error.what();
      EXPECT_EQ(
          message.rfind(path.string() + ": not a TAP file or audio that libsndfile can read (", 0),
          0u)
          << message;
      EXPECT_EQ(message.back(), ')');
    }
  }
}

TEST_F(Audio, WriterRefusesAnImpossibleRateAndLeavesNoFile) {
  const auto path = Path("tape.wav");
  EXPECT_THROW(encode::WriteAudio(path, std::vector<uint32_t>{392},
                                  {AudioContainer::Wav, 0, Waveform::Square}),
               encode::WriteError);
  EXPECT_THROW(encode::WriteAudio(Path("no_folder") / "tape.flac", std::vector<uint32_t>{392}),
               encode::WriteError);
  EXPECT_TRUE(std::filesystem::is_empty(Path("")));
}

// The detector alone, fed samples without a file.
std::vector<float> Sine(double period_samples, std::size_t count, double amplitude = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(amplitude *
                                    std::sin(2 * M_PI * static_cast<double>(i) / period_samples));
  }
  return samples;
}

TEST(EdgeDetector, InterpolatesCrossingsBetweenSamples) {
  // 17.3 samples a cycle, timed in hundredths of a sample.
  const auto samples = Sine(17.3, 100000);
  EdgeDetector detector(1.0, false, 100.0);
  std::vector<int32_t> pulses;
  detector.Process(samples, pulses);
  ASSERT_GT(pulses.size(), 5000u);
  for (int32_t pulse : pulses) EXPECT_NEAR(pulse, 1730, 1);
}

TEST(EdgeDetector, BlockBoundariesDoNotMatter) {
  auto samples = Sine(23.7, 50000, 0.3);
  for (float& sample : samples) sample += 0.1f;  // an offset to remove
  std::vector<int32_t> whole;
  EdgeDetector(44100, false, k_host_units_per_second).Process(samples, whole);
  for (std::size_t step : {1u, 7u, 1023u, 1025u}) {
    EdgeDetector detector(44100, false, k_host_units_per_second);
    std::vector<int32_t> pieces;
    for (std::size_t at = 0; at < samples.size(); at += step) {
      detector.Process(std::span(samples).subspan(at, std::min(step, samples.size() - at)), pieces);
    }
    // Sub-blocks fall elsewhere, so the offset estimate may differ a little.
    ASSERT_EQ(pieces.size(), whole.size()) << step;
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR(pieces[i], whole[i], 1) << step;
  }
}

TEST(EdgeDetector, IgnoresSilenceAndRecoversFromBadSamples) {
  std::vector<float> samples(20000, 0.0f);
  for (std::size_t i = 0; i < samples.size(); i += 3) samples[i] = 1e-5f;  // dither
  samples[5000] = std::numeric_limits<float>::quiet_NaN();
  samples[6000] = std::numeric_limits<float>::infinity();
  samples[7000] = -std::numeric_limits<float>::infinity();
  const auto tone = Sine(20, 20000);
  samples.insert(samples.end(), tone.begin(), tone.end());
  EdgeDetector detector(44100, false, k_host_units_per_second);
  std::vector<int32_t> pulses;
  detector.Process(samples, pulses);
  ASSERT_GE(pulses.size(), 990u);
  // The first pulse runs from a glitch to the tone; the tone's own are exact.
  for (std::size_t i = 1; i < pulses.size(); ++i) EXPECT_EQ(pulses[i], 20) << i;
}

}  // namespace
}  // namespace nastro::test
