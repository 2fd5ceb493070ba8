/*
 * Recognises a tape file by its first bytes and describes it in a TapeInfo. Open rejects the C16
 * magic and takes a file whose bytes match the C64 TAP magic, or begin it, as a TAP, checking its
 * header, size and declared length. Anything else goes to the audio reader; a failure there is
 * reworded when the file looks like a program file. OpenPulses later opens a fresh pulse source
 * from the stored path and info, and HoldsTape makes a similar choice without throwing.
 */
#include "tape_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "audio_reader.h"
#include "file_reader.h"
#include "tap_reader.h"

namespace nastro {

namespace fs = std::filesystem;

namespace {

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void CheckIsReadableFile(const fs::path& path) {
  std::error_code error;
  // A path whose status cannot be read counts as not existing here.
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) throw TapeError(FileMessage(path, "no such file"));
  if (fs::is_directory(status)) throw TapeError(FileMessage(path, "is a directory"));
  // Every plug-in reads the tape from the start, so the file must be readable again.
  if (!fs::is_regular_file(status)) throw TapeError(FileMessage(path, "not a regular file"));
}

TapeInfo ReadTapInfo(const fs::path& path, std::span<const uint8_t, k_tap_header_size> bytes) {
  TapeInfo info = TapHeaderInfo(path.string(), bytes);
  const TapHeader header = ParseTapHeader(bytes);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // The size check keeps the subtraction below from wrapping.
  if (error || size < k_tap_header_size) {
    throw TapeError(FileMessage(path, "cannot read the file's size"));
  }
  info.data_length = size - k_tap_header_size;
  // A disagreeing length only warns; the bytes actually in the file are what gets read.
  if (header.declared_length != info.data_length) {
    info.warnings.push_back(
        FileMessage(path, "the header gives " + std::to_string(header.declared_length) +
                              " bytes of pulse data but the file holds " +
                              std::to_string(info.data_length) + "; reading the bytes present"));
  }
  // An estimate for progress, from the size: the tape is read once, by the extraction, which
  // knows its exact length afterwards. A typical pulse is about 0x30 TAP units.
  constexpr double k_typical_cycles_per_byte = 8.0 * 0x30;
  // Each data byte is taken as 384 cycles: 100000 bytes give 38.4 million cycles, divided by the
  // clock for seconds.
  info.duration_seconds =
      static_cast<double>(info.data_length) * k_typical_cycles_per_byte / info.clock_hz;
  return info;
}

// A program file has a 2-byte load address, then at most 65535 bytes. Any short file
// fits that, so only one named .prg or loading at the BASIC start counts as one.
std::optional<std::string> ProgramFileMessage(const fs::path& path, std::span<const uint8_t> head) {
  constexpr uint16_t k_basic_start = 0x0801;
  constexpr std::uintmax_t k_max_program_file = 2 + 0xFFFF;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // Accepts sizes from 3 to 65537 bytes: the address plus 1 to 65535 data bytes.
  if (error || size < 3 || size > k_max_program_file || head.size() < 2) return std::nullopt;
  std::string extension = path.extension().string();
  // Lowercases ASCII letters only, so GAME.PRG counts as .prg.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  // Little-endian: bytes 0x01 0x08 give 0x0801, the BASIC start, which counts whatever the file is
  // named.
  const auto address = static_cast<uint16_t>(head[0] | (head[1] << 8));
  if (extension != ".prg" && address != k_basic_start) return std::nullopt;
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", address);
  return FileMessage(path, "a C64 program (.prg: load address $" + std::string(hex) + ", " +
                               std::to_string(size - 2) +
                               " bytes), not a tape; `nastro make` puts programs onto a tape");
}

}  // namespace

// Only a version above 2 is fatal; an unknown video standard or a platform other than 0 just adds
// a warning.
TapeInfo TapHeaderInfo(const std::string& label,
                       std::span<const uint8_t, k_tap_header_size> bytes) {
  const TapHeader header = ParseTapHeader(bytes);
  if (header.version > 2) {
    throw TapeError(FileMessage(label, "unknown TAP version " + std::to_string(header.version)));
  }
  TapeInfo info;
  info.kind = TapeKind::Tap;
  info.container = "TAP";
  info.tap_version = header.version;
  info.video_standard = header.video_standard;
  info.clock_hz = TapClock(header.video_standard);
  if (info.clock_hz == 0) {
    info.warnings.push_back(FileMessage(label, "unknown video standard " +
                                                   std::to_string(header.video_standard) +
                                                   "; timing the tape as PAL"));
    info.clock_hz = TapClock(0);
  }
  if (header.platform != 0) {
    info.warnings.push_back(
        FileMessage(label, "platform byte " + std::to_string(header.platform) +
                               " is not the C64; reading the pulses as C64 ones"));
  }
  return info;
}

TapeFile TapeFile::Open(const fs::path& path, const AudioOptions& options) {
  CheckIsReadableFile(path);
  std::array<uint8_t, k_tap_header_size> head{};
  // Reads at most 20 bytes; a shorter file gives a smaller count, which bounds every later look at
  // head.
  const std::size_t size = FileReader(path).ReadSome(head.data(), head.size());
  if (size == 0) throw TapeError(FileMessage(path, "empty file"));

  const std::string_view text = AsText(std::span(head).first(size));
  // Up to 12 characters, fewer when the file is shorter.
  const std::string_view magic = text.substr(0, k_tap_magic.size());
  TapeFile tape;
  tape.m_path = path;
  if (magic == k_c16_tap_magic) {
    throw TapeError(
        FileMessage(path, "a C16/Plus/4 TAP file (C16-TAPE-RAW); nastro reads C64 tapes"));
  }
  // A short file whose bytes begin the magic, such as the 5 bytes C64-T, is taken as a TAP and
  // reported as a truncated header instead of going to the audio reader.
  if (k_tap_magic.starts_with(magic)) {
    if (size < k_tap_header_size) {
      throw TapeError(FileMessage(path, "truncated TAP header (" + std::to_string(size) + " of " +
                                            std::to_string(k_tap_header_size) + " bytes)"));
    }
    tape.m_info = ReadTapInfo(path, head);
    return tape;
  }
  try {
    tape.m_info = ReadAudioInfo(path, options);
  } catch (const TapeError&) {
    if (auto program = ProgramFileMessage(path, std::span(head).first(size))) {
      throw TapeError(*program);
    }
    throw;
  }
  return tape;
}

std::unique_ptr<PulseSource> TapeFile::OpenPulses() const {
  if (m_info.kind == TapeKind::Tap) {
    // The path constructor skips the header itself; version and clock come from what Open found.
    return std::make_unique<TapPulseSource>(m_path, m_info.tap_version, m_info.clock_hz);
  }
  // Reuses the channel and polarity settled at Open, so each new stream reads the same signal.
  return OpenAudioPulses(m_path, m_info.channel, m_info.inverted);
}

bool HoldsTape(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::array<uint8_t, k_tap_magic.size()> head{};
  try {
    // Needs the full 12-byte magic; any read failure counts as not a tape.
    const std::size_t size = FileReader(path, head.size()).ReadSome(head.data(), head.size());
    if (size == head.size() && AsText(head) == k_tap_magic) return true;
  } catch (const std::exception&) {
    return false;
  }
  SF_INFO info{};
  // A file libsndfile opens with at least one channel and a positive rate counts as audio; the
  // handle is closed at once.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  sf_close(file);
  return info.channels > 0 && info.samplerate > 0;
}

}  // namespace nastro
