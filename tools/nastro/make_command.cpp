/*
 * RunMake builds a MakeRun over the options and runs its stages in order: usage checks, reading
 * each .prg, encoding all programs into one list of cycle lengths, writing that list as a TAP or
 * audio file, and a printed summary. Any failing stage returns k_exit_bad_input at once, so
 * nothing is written unless the checks and every program read pass. CheckUsage fills m_format and
 * m_name, which the later stages use, so it must run first. MakeRun keeps a reference to the
 * options, so they must outlive it.
 */
#include "make_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <string_view>
#include <system_error>

#include "error_report.h"
#include "exit_codes.h"
#include "file_report.h"
#include "format_registry.h"
#include "output_names.h"
#include "prg_input.h"
#include "pulse_units.h"
#include "tape_encoder.h"
#include "tape_name_input.h"
#include "tape_writer.h"

namespace nastro::cli {
namespace {

namespace fs = std::filesystem;

// Joins the format names in table order with ", ", for the unknown-format message.
std::string KnownFormats() {
  std::string known;
  for (const FormatInfo& format : k_formats)
    known += (known.empty() ? "" : ", ") + std::string(format.name);
  return known;
}

enum class Medium : uint8_t { Tap, Wav, Flac };

std::optional<Medium> MediumForPath(const fs::path& path) {
  std::string extension = path.extension().string();
  // Lowercases ASCII letters only, so "OUT.FLAC" gives ".flac" and matches whatever the case of
  // the extension.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (extension == ".tap") return Medium::Tap;
  if (extension == ".wav") return Medium::Wav;
  if (extension == ".flac") return Medium::Flac;
  return std::nullopt;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes past the inserted text, so a replacement that contains `from` is not
  // matched again: "a" to "aa" in "a" gives "aa" and stops. An empty `from` is refused above
  // because it would match at every position.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class MakeRun {
 public:
  explicit MakeRun(const MakeOptions& options) : m_options(options) {}

  int Run() {
    const std::optional<Medium> medium = CheckUsage();
    if (!medium) return k_exit_bad_input;
    std::optional<std::vector<encode::Program>> programs = ReadPrograms();
    if (!programs) return k_exit_bad_input;

    std::vector<uint32_t> cycles;
    try {
      cycles = encode::EncodeTape(m_format->name, *programs);
    } catch (const encode::EncodeError& error) {
      Error(fmt::format("{}: {}", m_options.output_label, error.what()));
      return k_exit_bad_input;
    }
    if (!Write(*medium, cycles)) return k_exit_bad_input;

    Summarize(*programs, cycles);
    return k_exit_ok;
  }

 private:
  // Everything that can be refused before a .prg is read. Returns the medium.
  std::optional<Medium> CheckUsage() {
    m_format = FindFormatByName(m_options.format);
    if (m_format == nullptr) {
      Error(fmt::format("unknown format '{}' (formats: {})", m_options.format, KnownFormats()));
      return std::nullopt;
    }
    const std::optional<Medium> medium = MediumForPath(m_options.output);
    if (!medium) {
      Error(fmt::format("{}: the output must end in .tap, .wav or .flac", m_options.output_label));
      return std::nullopt;
    }
    // Audio-only options given with a .tap output are refused, not ignored.
    if (*medium == Medium::Tap && (m_options.sample_rate || m_options.wave)) {
      Error(fmt::format(
          "{}: --rate and --wave apply to audio output (.wav, .flac), not to a TAP file",
          m_options.output_label));
      return std::nullopt;
    }
    if (m_options.name && !m_format->carries_name) {
      Error(fmt::format("--name: {} tapes carry no name", m_format->name));
      return std::nullopt;
    }
    // One --name cannot apply to several programs, so it needs exactly one.
    if (m_options.name && m_options.programs.size() != 1) {
      Error("--name names a tape's only program; with several, each is named after its file");
      return std::nullopt;
    }
    if (m_options.name) {
      auto name = NameFromText(*m_options.name);
      if (const auto* problem = std::get_if<std::string>(&name)) {
        Error(fmt::format("--name '{}' {}", PrintableText(*m_options.name), *problem));
        return std::nullopt;
      }
      m_name = std::get<encode::TapeName>(name);
    }
    // The error_code overloads keep a failing status call from throwing. A path that does not
    // exist is neither a folder nor existing, so it passes both checks.
    std::error_code error;
    const auto status = fs::status(m_options.output, error);
    if (fs::is_directory(status)) {
      Error(fmt::format("{}: is a folder", m_options.output_label));
      return std::nullopt;
    }
    // symlink_status makes a dangling symlink count as an existing output.
    if (!m_options.force && fs::exists(fs::symlink_status(m_options.output, error))) {
      Error(fmt::format("{}: already exists (use --force to overwrite)", m_options.output_label));
      return std::nullopt;
    }
    // A bare file name has an empty parent, so the current folder is the one checked.
    const fs::path folder =
        m_options.output.parent_path().empty() ? fs::path(".") : m_options.output.parent_path();
    if (!fs::is_directory(folder, error)) {
      Error(
          fmt::format("{}: the folder {} does not exist", m_options.output_label, folder.string()));
      return std::nullopt;
    }
    return medium;
  }

  std::optional<std::vector<encode::Program>> ReadPrograms() {
    std::vector<encode::Program> programs;
    // Keeps reading after a refusal, so one run reports every bad input, then returns nothing.
    bool refused = false;
    for (std::size_t i = 0; i < m_options.programs.size(); ++i) {
      const std::string& label = m_options.program_labels[i];
      if (const std::optional<std::string> tape = TapeKindOf(m_options.programs[i])) {
        Error(
            fmt::format("{}: is a {} tape, not a .prg file; to take the programs off it: "
                        "nastro extract {}",
                        label, *tape, label));
        refused = true;
        continue;
      }
      try {
        encode::Program program = ReadPrgFile(m_options.programs[i], label);
        // Only formats that carry a name get one: --name if given, else the file's stem.
        if (m_format->carries_name)
          program.name = m_name ? *m_name : NameFromFileStem(m_options.programs[i]);
        if (!Fits(program, label)) {
          refused = true;
          continue;
        }
        programs.push_back(std::move(program));
      } catch (const PrgInputError& error) {
        Error(error.what());
        refused = true;
      }
    }
    if (refused) return std::nullopt;
    return programs;
  }

  [[nodiscard]] bool Fits(const encode::Program& program, const std::string& label) const {
    // The sum is taken in size_t, so it cannot wrap at 16 bits: $C000 + $4000 bytes gives $10000
    // and fits, with the last byte at $FFFF, while $C000 + $4001 bytes is refused unless the
    // format may wrap.
    const std::size_t past_end = program.load_address + program.data.size();
    if (past_end <= 0x10000 || m_format->end_may_wrap) return true;
    Error(
        fmt::format("{}: ${:04X} + {} bytes runs past $FFFF; {} tapes cannot wrap around to $0000",
                    label, program.load_address, program.data.size(), m_format->name));
    return false;
  }

  bool Write(Medium medium, const std::vector<uint32_t>& cycles) {
    const Overwrite overwrite = m_options.force ? Overwrite::Replace : Overwrite::Refuse;
    try {
      if (medium == Medium::Tap) {
        encode::WriteTap(m_options.output, cycles, overwrite);
      } else {
        encode::AudioWriteOptions audio;
        audio.container =
            medium == Medium::Flac ? encode::AudioContainer::Flac : encode::AudioContainer::Wav;
        if (m_options.sample_rate) audio.sample_rate = *m_options.sample_rate;
        // Any --wave other than "rounded" keeps the waveform that AudioWriteOptions starts with.
        if (m_options.wave == "rounded") audio.waveform = encode::Waveform::Rounded;
        encode::WriteAudio(m_options.output, cycles, audio, overwrite);
      }
    } catch (const OutputError& error) {
      std::string message = error.what();
      // Writer messages hold the full output path; this swaps in the label so the file is named as
      // the user gave it.
      ReplaceAll(message, m_options.output.string(), m_options.output_label);
      Error(message);
      return false;
    }
    return true;
  }

  void Summarize(const std::vector<encode::Program>& programs,
                 const std::vector<uint32_t>& cycles) const {
    // Quiet prints nothing, the format's note included.
    if (m_options.verbosity == Verbosity::Quiet) return;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const encode::Program& program = programs[i];
      const std::string name =
          m_format->carries_name ? fmt::format("\"{}\"  ", PrintableText(TrimmedName(program.name)))
                                 : "";
      fmt::print("{:<10} {}{}  {} bytes  <- {}\n", m_format->name, name,
                 FormatRange(program.load_address, program.end_address()), program.data.size(),
                 m_options.program_labels[i]);
    }
    // Cycle lengths are summed in 64 bits so a long tape cannot overflow, then divided by
    // k_clock_pal as doubles for FormatPosition.
    const uint64_t total = std::accumulate(cycles.begin(), cycles.end(), uint64_t{0});
    fmt::print("-> {}  ({})\n", m_options.output_label,
               FormatPosition(static_cast<double>(total) / static_cast<double>(k_clock_pal)));
    // The note goes to stderr, so stdout holds only the summary lines.
    if (!m_format->make_note.empty()) fmt::print(stderr, "nastro: note: {}\n", m_format->make_note);
  }

  // Drops the space padding at the end of a tape name: "HELLO   " prints as "HELLO".
  static std::string TrimmedName(const encode::TapeName& name) {
    std::string text(name.begin(), name.end());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // A reference: MakeRun never copies the options.
  const MakeOptions& m_options;
  const FormatInfo* m_format = nullptr;
  std::optional<encode::TapeName> m_name;
};

}  // namespace

std::vector<std::string> MakeFormatNames() {
  std::vector<std::string> names;
  names.reserve(k_formats.size());
  for (const FormatInfo& format : k_formats) names.emplace_back(format.name);
  return names;
}

int RunMake(const MakeOptions& options) {
  return MakeRun(options).Run();
}

}  // namespace nastro::cli
