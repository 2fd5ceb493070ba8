// nastro: decodes Commodore 64 cassette tapes (TAP, WAV, FLAC, ...) into .prg files.
// This file only parses the command line; the work is done in nastro_cli.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "error_report.h"
#include "exit_codes.h"
#include "extract_command.h"
#include "formats_command.h"
#include "info_command.h"
#include "make_command.h"
#include "pulse_units.h"
#include "record_command.h"
#include "serve_command.h"  // serve
#include "standard_input.h"
#include "standard_output.h"
#include "startup.h"
#include "subcommand_suggestion.h"
#include "tap_command.h"

namespace {

// --invert and --no-invert exclude each other. Neither one gives nullopt, which leaves the choice
// to the command.
std::optional<bool> Polarity(bool invert, bool no_invert) {
  if (invert) return true;
  if (no_invert) return false;
  return std::nullopt;
}

// {"a", "b", "c"} gives "a, b, c", and an empty list gives "".
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// --speed of extract and tap: the value is kept as text and parsed once the line is read.
CLI::Validator SpeedValidator() {
  // CLI11 accepts a value when the validator returns an empty string and reports any other string
  // as the error.
  return {[](std::string& text) {
            using namespace nastro::core;
            return ParseSpeed(text) ? std::string()
                                    : fmt::format("{} is neither auto nor a number from {} to {}",
                                                  text, k_min_speed, k_max_speed);
          },
          "auto|F"};
}

// The fallback hint, also printed when `nastro help` names an unknown subcommand.
constexpr const char* k_list_hint = "`nastro help` lists the subcommands";

// One line that says what was wrong and where to read more, in place of CLI11's own
// "Run with --help" or a page of help.
int UsageError(const CLI::App& app, const CLI::ParseError& error,
               const std::vector<std::string>& subcommand_names) {
  using namespace nastro::cli;
  // The hint and, where possible, the message are rebuilt from what the parse got through: the
  // subcommand chosen, or the words left over.
  std::string message = error.what();
  // CLI11 names the top level by the app's name in some of its messages.
  if (message.starts_with("nastro: ")) message.erase(0, std::string_view("nastro: ").size());
  std::string hint = k_list_hint;
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  // Once a subcommand was recognised, the error concerns its options, so the hint points at its
  // own help.
  if (!chosen.empty()) {
    hint = fmt::format("`nastro help {}` shows its options", chosen.front()->get_name());
  } else {
    const std::vector<std::string> left = app.remaining();
    // The first leftover word without a dash is taken as a mistyped subcommand. For `nastro extrct
    // tape.tap`, that word is "extrct".
    const auto word = std::find_if(left.begin(), left.end(),
                                   [](const std::string& arg) { return !arg.starts_with('-'); });
    if (word != left.end()) {
      message = NotASubcommandMessage(*word, subcommand_names);
    } else if (!left.empty()) {
      message = fmt::format("{} is not an option of nastro", left.front());
    } else if (error.get_name() == "RequiredError") {
      message = "a subcommand is needed: " + Joined(subcommand_names);
    }
  }
  fmt::print(stderr, "nastro: {}\n{}\n", message, hint);
  return nastro::cli::k_exit_bad_input;
}

int Run(int argc, char** argv) {
  using namespace nastro::cli;
  // Looked for before parsing, so that the help names the formats at hand; only the
  // commands that load plug-ins move into their folder.
  const PluginsAtHand plugins = LookForPlugins();
  // Used both for the footer and for the --format choices of extract, record and tap.
  const std::vector<std::string> formats = FormatNamesOffered(plugins);

  // Named, so that the usage lines say `nastro` whatever path the command was started by.
  CLI::App app{"nastro: decodes Commodore 64 cassette tapes into .prg files, and makes tapes",
               "nastro"};
  // Exactly one subcommand per run. Having none raises the RequiredError that UsageError turns
  // into a list of the subcommands.
  app.require_subcommand(1);
  // The global flags may come after the subcommand too.
  app.fallthrough();
  // The callback runs only when --version is given. It captures plugins by reference, and plugins
  // outlives the parse.
  app.set_version_flag(
      "--version", [&plugins] { return VersionText(NASTRO_VERSION, plugins); },
      "Print the version and the plug-ins found, and exit");
  bool verbose = false;
  bool quiet = false;
  CLI::Option* verbose_flag =
      app.add_flag("-v,--verbose", verbose, "Also print each plug-in's own report lines");
  // -q and -v cannot be combined, so at most one of the two verbosity flags is set.
  app.add_flag("-q,--quiet", quiet, "Print only errors")->excludes(verbose_flag);
  std::string plugins_dir;
  app.add_option("--plugins", plugins_dir,
                 "Where the plug-ins are: their plugins/ folder, or the folder that holds it "
                 "(default: NASTRO_PLUGIN_PATH, then beside the command)")
      ->check(CLI::ExistingDirectory);
  // The footer lists the formats at hand, so it changes with the plug-ins found.
  app.footer(fmt::format(
      "Formats: {}\n\nExamples:\n  nastro extract tape.tap -o games\n"
      "  nastro info recording.wav --svg tape.svg\n"
      "  nastro make game.prg --format com64 -o game.wav\n\n"
      "Exit status: {} all clean, {} some file damaged, {} bad usage or unreadable input,\n"
      "{} nothing found on a tape, {} interrupted.",
      Joined(formats), nastro::cli::k_exit_ok, nastro::cli::k_exit_damaged,
      nastro::cli::k_exit_bad_input, nastro::cli::k_exit_nothing_found,
      nastro::cli::k_exit_interrupted));

  // One block of parse targets per subcommand. The defaults shown are what each command gets when
  // an option is absent.
  struct {
    std::vector<std::string> tapes;
    std::string output;
    std::vector<std::string> formats{"auto"};
    std::string speed = "auto";
    bool json = false;
    bool force = false;
    int channel = 0;
    bool invert = false;
    bool no_invert = false;
    // Stays 0 when -j is absent. The range check below applies only to a value that was given.
    std::size_t jobs = 0;
    bool flat = false;
    bool skip_existing = false;
    std::string image;
    bool image_only = false;
  } extract;
  CLI::App* extract_command =
      app.add_subcommand("extract", "Decode every file on the tapes into .prg files");
  extract_command
      ->add_option("TAPE", extract.tapes,
                   "TAP or audio file (WAV, FLAC, ...), a folder of them, or - for stdin")
      ->required();
  extract_command->add_option("-o,--output", extract.output,
                              "Folder for the .prg files (default: here)");
  // "auto" is accepted beside the format names. record and tap reuse this list as well.
  std::vector<std::string> extract_formats = formats;
  extract_formats.emplace_back("auto");
  // The comma delimiter splits "com64,standard" into two values, and each is checked against the
  // list ignoring case and spaces.
  extract_command
      ->add_option("-f,--format", extract.formats,
                   "Formats to run, a comma list: " + Joined(formats) +
                       ", or auto for every plug-in found (default)")
      ->delimiter(',')
      ->transform(CLI::IsMember(extract_formats, CLI::ignore_case, CLI::ignore_space));
  extract_command
      ->add_option("--speed", extract.speed,
                   "auto (default): read as recorded and, where the pulses suggest it, at the "
                   "speed that suits each format; or F (0.2-5) to scale every pulse by F (1 "
                   "reads as recorded only)")
      ->check(SpeedValidator());
  extract_command->footer(
      "Examples:\n  nastro extract tape.tap -o games\n"
      "  nastro extract side_a.wav side_b.flac --format com64,standard --speed 1\n"
      "  nastro extract tape.tap --json -q > files.jsonl\n"
      "  nastro extract collection/ -o out --skip-existing\n"
      "  nastro extract tape.wav --image games.d64");
  extract_command->add_flag("--json", extract.json, "Print one JSON object per file and per tape");
  extract_command
      ->add_option("-j,--jobs", extract.jobs, "Tapes worked on at once (default: one per core)")
      ->check(CLI::Range(1, 256));
  extract_command->add_flag("--force", extract.force, "Overwrite existing .prg files and image");
  extract_command->add_flag("--flat", extract.flat,
                            "Several tapes: all files in the output folder, not one per tape");
  extract_command->add_flag("--skip-existing", extract.skip_existing,
                            "Pass over tapes whose output folder exists (re-runs)");
  extract_command->add_option("--image", extract.image,
                              "Also put every file found into a .d64 disk or .t64 tape image");
  extract_command->add_flag("--image-only", extract.image_only,
                            "Write the --image and no .prg files");
  // The pointer is kept so that count() can tell whether --channel was given, since 0 is also a
  // valid channel.
  CLI::Option* extract_channel =
      extract_command
          ->add_option("--channel", extract.channel,
                       "Audio channel to read, from 0 (default: the one that carries the tape)")
          ->check(CLI::NonNegativeNumber);
  auto* extract_invert =
      extract_command->add_flag("--invert", extract.invert, "Audio: invert polarity");
  // The polarity flags exclude each other, so Polarity never sees both set.
  extract_command->add_flag("--no-invert", extract.no_invert, "Audio: keep polarity")
      ->excludes(extract_invert);

  struct {
    std::string output;
    std::string flac;
    std::string device;
    // Used as given. Unlike the channel, the rate is not checked with count() and always reaches
    // the record options.
    int rate = 44100;
    int channel = 0;
    double duration = 0;
    double stop_after = 0;
    bool list_devices = false;
    std::vector<std::string> formats{"auto"};
    std::string speed = "auto";
    bool json = false;
    bool force = false;
  } record;
  CLI::App* record_command = app.add_subcommand(
      "record", "Record a tape from the sound card, decoding each file as it plays");
  record_command->add_flag("--list-devices", record.list_devices, "List the input devices");
  record_command->add_option("--device", record.device,
                             "Input device: its number from --list-devices or part of its name "
                             "(default: the default input)");
  record_command->add_option("--rate", record.rate, "Sample rate in Hz (default: 44100)")
      ->check(CLI::Range(8000, 384000));
  // --channel, --duration and --stop-after keep their Option pointers, so their values are passed
  // on only when given.
  CLI::Option* record_channel =
      record_command
          ->add_option("--channel", record.channel,
                       "Input channel that carries the tape, from 0 (default: the one that does)")
          ->check(CLI::Range(0, 31));
  CLI::Option* record_duration =
      record_command->add_option("--duration", record.duration, "Stop after SECONDS")
          ->check(CLI::PositiveNumber);
  CLI::Option* record_stop_after =
      record_command
          ->add_option("--stop-after", record.stop_after,
                       "Stop after SECONDS of silence once a file has been found")
          ->check(CLI::PositiveNumber);
  record_command->add_option("-o,--output", record.output,
                             "Folder for the .prg files and the recording (default: .)");
  record_command->add_option("--flac", record.flac,
                             "Keep the recording here (default: recording-DATE-TIME.flac in the "
                             "output folder)");
  record_command
      ->add_option("-f,--format", record.formats,
                   "Formats to look for, comma-separated, or auto (default)")
      ->delimiter(',')
      ->transform(CLI::IsMember(extract_formats, CLI::ignore_case, CLI::ignore_space));
  record_command->add_option("--speed", record.speed, "Tape speed factor: auto (default) or F")
      ->check(SpeedValidator());
  record_command->add_flag("--json", record.json,
                           "Print JSON lines: levels, advice, each file and the tape");
  record_command->add_flag("--force", record.force, "Overwrite existing .prg files and recording");
  record_command->footer(
      "Examples:\n  nastro record -o side_a\n  nastro record --device USB --stop-after 10\n"
      "  nastro record --list-devices");

  struct {
    std::string tape;
    std::string svg;
    bool force = false;
    int channel = 0;
    bool invert = false;
    bool no_invert = false;
    bool files = false;
    bool json = false;
  } info;
  CLI::App* info_command =
      app.add_subcommand("info", "Show a tape's facts, pulse histogram and speed");
  // "-" reads the tape from standard input. The check against k_standard_input_name happens after
  // the parse.
  info_command->add_option("TAPE", info.tape, "TAP or audio file, or - for stdin")->required();
  info_command->add_option("--svg", info.svg,
                           "Also plot the histogram and the files along the tape to this SVG file");
  info_command->add_flag("--files", info.files, "List every file found, with its span and CRC32");
  info_command->add_flag("--force", info.force, "Overwrite an existing SVG file");
  info_command->add_flag("--json", info.json,
                         "Print the files as extract --json does, then the tape's length, "
                         "coverage and undecoded spans, as JSON Lines");
  CLI::Option* info_channel =
      info_command
          ->add_option("--channel", info.channel,
                       "Audio channel to read, from 0 (default: the one that carries the tape)")
          ->check(CLI::NonNegativeNumber);
  auto* info_invert = info_command->add_flag("--invert", info.invert, "Audio: invert polarity");
  info_command->add_flag("--no-invert", info.no_invert, "Audio: keep polarity")
      ->excludes(info_invert);
  info_command->footer(
      "Examples:\n  nastro info tape.tap\n  nastro info recording.wav --channel 1 --files "
      "--svg tape.svg");

  struct {
    std::vector<std::string> programs;
    std::string format;
    std::string output;
    std::string name;
    int rate = 0;
    std::string wave;
    bool force = false;
  } make;
  CLI::App* make_command =
      app.add_subcommand("make", "Write .prg files onto a tape (TAP, WAV or FLAC)");
  make_command->add_option("PRG", make.programs, ".prg files, in tape order")->required();
  // Both the help text and the accepted values come from MakeFormatNames, so the two stay in step.
  make_command->add_option("-f,--format", make.format, "Tape format: " + Joined(MakeFormatNames()))
      ->required()
      ->transform(CLI::IsMember(MakeFormatNames(), CLI::ignore_case, CLI::ignore_space));
  make_command->add_option("-o,--output", make.output, "The tape: .tap, .wav or .flac")->required();
  // Kept so that the name, rate and wave are passed on only when given and the command's own
  // defaults apply otherwise.
  CLI::Option* make_name = make_command->add_option(
      "--name", make.name, "Tape name of the one program (default: its file name)");
  CLI::Option* make_rate =
      make_command->add_option("--rate", make.rate, "Audio sample rate in Hz (default 44100)")
          ->check(CLI::Range(k_min_sample_rate, k_max_sample_rate));
  // The transform accepts square or rounded in any case.
  CLI::Option* make_wave =
      make_command->add_option("--wave", make.wave, "Audio waveform: square (default) or rounded")
          ->transform(CLI::IsMember({"square", "rounded"}, CLI::ignore_case));
  make_command->add_flag("--force", make.force, "Overwrite an existing tape");
  make_command->footer(
      "Examples:\n  nastro make game.prg intro.prg --format com64 -o games.tap\n"
      "  nastro make game.prg -f standard --name \"MY GAME\" -o game.wav --wave rounded");

  struct {
    std::string input;
    std::string output;
    bool clean = false;
    bool ntsc = false;
    uint32_t clock = 0;
    std::vector<std::string> formats{"auto"};
    std::string speed = "auto";
    bool force = false;
    int channel = 0;
    bool invert = false;
    bool no_invert = false;
  } tap;
  CLI::App* tap_command =
      app.add_subcommand("tap", "Turn a recording into a TAP file that emulators load");
  tap_command->add_option("TAPE", tap.input, "Audio file (WAV, FLAC, ...) or TAP; - for stdin")
      ->required();
  tap_command->add_option("-o,--output", tap.output, "The TAP file to write")->required();
  tap_command->add_flag("--clean", tap.clean,
                        "Rewrite what the plug-ins decode with the formats' ideal pulses");
  auto* tap_ntsc = tap_command->add_flag("--ntsc", tap.ntsc, "Time the TAP for an NTSC C64");
  // The clock range starts at 100000, so a value of 0 can only mean --clock was absent. --ntsc
  // excludes it.
  tap_command
      ->add_option("--clock", tap.clock,
                   "Time the TAP at HZ cycles a second (default: PAL, 985248)")
      ->check(CLI::Range(100000U, 10000000U))
      ->excludes(tap_ntsc);
  tap_command
      ->add_option("-f,--format", tap.formats,
                   "--clean: formats to decode with, a comma list, or auto (default)")
      ->delimiter(',')
      ->transform(CLI::IsMember(extract_formats, CLI::ignore_case, CLI::ignore_space));
  tap_command->add_option("--speed", tap.speed, "--clean: as for extract, auto (default) or F")
      ->check(SpeedValidator());
  tap_command->footer(
      "Examples:\n  nastro tap recording.wav -o tape.tap\n"
      "  nastro tap recording.flac --clean --ntsc -o tape.tap");
  tap_command->add_flag("--force", tap.force, "Overwrite an existing TAP file");
  CLI::Option* tap_channel =
      tap_command
          ->add_option("--channel", tap.channel,
                       "Audio channel to read, from 0 (default: the one that carries the tape)")
          ->check(CLI::NonNegativeNumber);
  auto* tap_invert = tap_command->add_flag("--invert", tap.invert, "Audio: invert polarity");
  tap_command->add_flag("--no-invert", tap.no_invert, "Audio: keep polarity")->excludes(tap_invert);

  // The formats and serve subcommands take no options of their own beyond the serve port and
  // browser flag.
  CLI::App* formats_command = app.add_subcommand("formats", "List the plug-ins found");
  formats_command->footer("Example:\n  nastro formats");

  // ---- serve ----
  ServeOptions serve;
  CLI::App* serve_command =
      app.add_subcommand("serve", "Serve a page on 127.0.0.1 to decode tapes in the browser");
  serve_command->add_option("--port", serve.port, "Port to listen on (default: any free port)")
      ->check(CLI::Range(1, 65535));
  serve_command->add_flag("--open", serve.open, "Open the page in the desktop's browser");
  serve_command->footer("Examples:\n  nastro serve\n  nastro serve --port 8064 --open");
  // ---- end serve ----

  std::vector<std::string> subcommand_names;
  // The names are gathered before help is added, then "help" is appended, so help's own list of
  // topics includes itself.
  for (const CLI::App* subcommand : app.get_subcommands([](const CLI::App*) { return true; }))
    subcommand_names.push_back(subcommand->get_name());
  subcommand_names.emplace_back("help");
  std::string help_topic;
  CLI::App* help_command =
      app.add_subcommand("help", "Print the help of nastro, or of one subcommand");
  help_command->add_option("SUBCOMMAND", help_topic, "The subcommand: " + Joined(subcommand_names));
  help_command->footer("Examples:\n  nastro help\n  nastro help extract");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // An exit code of 0 comes from --help or --version, and app.exit prints that text. Any other
    // code is a usage error.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return UsageError(app, error, subcommand_names);
  }
  // help is handled before plug-ins are entered or paths resolved, so it works without a plug-in
  // folder.
  if (*help_command) {
    if (help_topic.empty()) {
      // app.help() would give the help of the subcommand chosen, `help` itself.
      fmt::print("{}", app.get_formatter()->make_help(&app, "nastro", CLI::AppFormatMode::Normal));
      return 0;
    }
    // An unknown topic gets the same message and hint as an unknown subcommand.
    if (std::find(subcommand_names.begin(), subcommand_names.end(), help_topic) ==
        subcommand_names.end()) {
      fmt::print(stderr, "nastro: {}\n{}\n", NotASubcommandMessage(help_topic, subcommand_names),
                 k_list_hint);
      return nastro::cli::k_exit_bad_input;
    }
    // The program name is passed so that the usage line says nastro.
    fmt::print("{}", app.get_subcommand(help_topic)->help("nastro"));
    return 0;
  }
  // Resolved before any command moves into the plug-ins' folder.
  const std::optional<std::filesystem::path> explicit_plugins =
      plugins_dir.empty() ? std::nullopt : std::optional(ResolveUserPath(plugins_dir));

  // Quiet wins, although the flags already exclude each other.
  const Verbosity verbosity =
      quiet ? Verbosity::Quiet : (verbose ? Verbosity::Verbose : Verbosity::Normal);

  // make loads no plug-ins, so it never enters the plug-in folder.
  if (*make_command) {
    MakeOptions options;
    for (const std::string& program : make.programs) {
      options.programs.emplace_back(program);
      // Each label keeps the text as the user typed it, for messages, next to the program's path.
      options.program_labels.push_back(program);
    }
    options.output = make.output;
    options.output_label = make.output;
    options.format = make.format;
    if (make_name->count() != 0) options.name = make.name;
    if (make_rate->count() != 0) options.sample_rate = make.rate;
    if (make_wave->count() != 0) options.wave = make.wave;
    options.force = make.force;
    options.verbosity = verbosity;
    InstallCleanupHandler();
    return RunMake(options);
  }

  if (*extract_command) {
    ExtractOptions options;
    for (const std::string& tape : extract.tapes) {
      // "-" stands for standard input: an empty path plus the fixed label that RunInfo also uses.
      const bool from_stdin = tape == k_standard_input_name;
      options.tapes.push_back(from_stdin ? std::filesystem::path() : ResolveUserPath(tape));
      options.tape_labels.push_back(from_stdin ? std::string(k_standard_input_label) : tape);
    }
    // An empty output means the current folder. output_label keeps the raw text, empty in that
    // case.
    options.output_dir = ResolveUserPath(extract.output.empty() ? "." : extract.output);
    options.output_label = extract.output;
    options.formats = extract.formats;
    options.verbosity = verbosity;
    // The option's validator has checked it.
    options.speed = ParseSpeed(extract.speed).value_or(SpeedChoice{true, 1.0});
    options.json = extract.json;
    options.force = extract.force;
    // Set only when --channel was given, so the command otherwise looks for the channel that
    // carries the tape.
    if (extract_channel->count() > 0) options.channel = extract.channel;
    options.invert = Polarity(extract.invert, extract.no_invert);
    options.jobs = extract.jobs;
    options.flat = extract.flat;
    options.skip_existing = extract.skip_existing;
    if (!extract.image.empty()) options.image = ResolveOutputPath(extract.image);
    options.image_label = extract.image;
    options.image_only = extract.image_only;
    // Paths are resolved first, and then the plug-in folder is entered, just before the command
    // runs.
    const PluginPlace place = EnterPluginRoot(explicit_plugins);
    InstallInterruptHandler();
    return RunExtract(options, place);
  }

  if (*record_command) {
    RecordOptions options;
    options.list_devices = record.list_devices;
    if (!record.device.empty()) options.device = record.device;
    options.rate = record.rate;
    if (record_channel->count() > 0) options.channel = record.channel;
    if (record_duration->count() > 0) options.duration_seconds = record.duration;
    if (record_stop_after->count() > 0) options.stop_after_seconds = record.stop_after;
    options.output_dir = ResolveUserPath(record.output.empty() ? "." : record.output);
    options.output_label = record.output;
    if (!record.flac.empty()) options.flac = ResolveOutputPath(record.flac);
    options.flac_label = record.flac;
    options.formats = record.formats;
    options.speed = ParseSpeed(record.speed).value_or(SpeedChoice{true, 1.0});
    options.json = record.json;
    options.verbosity = verbosity;
    options.force = record.force;
    const PluginPlace place = EnterPluginRoot(explicit_plugins);
    InstallInterruptHandler();
    return RunRecord(options, place);
  }

  if (*tap_command) {
    TapOptions options;
    if (tap.input != k_standard_input_name) options.input = ResolveUserPath(tap.input);
    options.input_label = tap.input;
    options.output = ResolveOutputPath(tap.output);
    options.output_label = tap.output;
    // --ntsc first, then a given --clock, otherwise the PAL clock.
    options.clock_hz = tap.ntsc         ? nastro::k_clock_ntsc
                       : tap.clock != 0 ? tap.clock
                                        : nastro::k_clock_pal;
    options.clean = tap.clean;
    options.formats = tap.formats;
    // The option's validator has checked it.
    options.speed = ParseSpeed(tap.speed).value_or(SpeedChoice{true, 1.0});
    options.force = tap.force;
    if (tap_channel->count() > 0) options.channel = tap.channel;
    options.invert = Polarity(tap.invert, tap.no_invert);
    options.verbosity = verbosity;
    // Plug-ins are needed only for --clean. Otherwise an empty place is passed and the plug-in
    // folder is not entered.
    const PluginPlace place = tap.clean ? EnterPluginRoot(explicit_plugins) : PluginPlace{};
    InstallInterruptHandler();
    return RunTap(options, place);
  }

  if (*info_command) {
    InfoOptions options;
    // For standard input, tape stays empty and no label is set, so RunInfo falls back to the
    // standard input label.
    if (info.tape != k_standard_input_name) options.tape = ResolveUserPath(info.tape);
    if (!info.svg.empty()) options.svg = ResolveOutputPath(info.svg);
    options.force = info.force;
    if (info_channel->count() > 0) options.channel = info.channel;
    options.invert = Polarity(info.invert, info.no_invert);
    options.list_files = info.files;
    options.json = info.json;
    if (info.tape != k_standard_input_name) options.label = info.tape;
    const PluginPlace place = EnterPluginRoot(explicit_plugins);
    InstallCleanupHandler();
    return RunInfo(options, place);
  }

  if (*formats_command) return RunFormats(EnterPluginRoot(explicit_plugins));
  if (*serve_command) {  // serve
    const PluginPlace place = EnterPluginRoot(explicit_plugins);
    InstallInterruptHandler();
    return RunServe(serve, place);
  }
  // Reached only when none of the subcommand checks above matched.
  return nastro::cli::k_exit_bad_input;
}

}  // namespace

int main(int argc, char** argv) {
  // Called first, before anything is printed.
  nastro::cli::GuardStandardDescriptors();
  // The commands report their own errors; this is the last guard, so that nothing ends
  // the program with an unexplained abort.
  int code = nastro::cli::k_exit_bad_input;
  // Also catches non-standard exceptions, so every failure ends with a message and a code.
  try {
    code = Run(argc, argv);
  } catch (const std::exception& error) {
    nastro::cli::Error(error.what());
  } catch (...) {
    nastro::cli::Error("unexpected error");
  }
  // Whatever the subcommand, what it printed is its answer: lost, the command failed.
  if (const int lost = nastro::cli::StandardOutputLoss(); lost != 0) {
    nastro::cli::ReportLostStandardOutput(lost);
    // A run that succeeded but lost its output becomes bad input. Other failure codes stay as they
    // were.
    if (code == nastro::cli::k_exit_ok) code = nastro::cli::k_exit_bad_input;
  }
  return code;
}
