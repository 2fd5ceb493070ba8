/*
 * Runs the record subcommand: it opens the sound cards and, when asked, only lists their inputs.
 * Otherwise it builds a RecordingInput that passes the captured frames to a FLAC archive and, as a
 * live tape, to the extract pipeline. RunExtract does the decoding, with a RecordStatus as its
 * live display and an on_file hook that counts files in both the status and the input. The archive
 * is closed only after extraction returns, and its frame count gives the duration in the closing
 * report. Any failure while setting up returns k_exit_bad_input before decoding starts.
 */
#include "record_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "error_report.h"
#include "exit_codes.h"
#include "file_report.h"
#include "record_status.h"
#include "recording_input.h"
#include "sound_card.h"

namespace nastro::cli {
namespace {

// Channels taken from a card when none is asked for: the tape may be on either of a
// stereo input's, and the decoding picks the one that carries it.
constexpr int k_default_channels = 2;

// In JSON mode each device is one line of JSON, and an empty list prints nothing. The replace
// handler substitutes invalid UTF-8 in device names instead of throwing.
int ListDevices(const capture::SoundCards& cards, bool json) {
  const std::vector<capture::InputDevice> devices = cards.InputDevices();
  if (json) {
    for (const capture::InputDevice& device : devices) {
      const nlohmann::ordered_json record = {{"type", "device"},
                                             {"index", device.index},
                                             {"name", device.name},
                                             {"host_api", device.host_api},
                                             {"channels", device.max_channels},
                                             {"default_rate", device.default_rate},
                                             {"default", device.is_default}};
      fmt::print("{}\n",
                 record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return k_exit_ok;
  }
  if (devices.empty()) {
    fmt::print("no input devices found\n");
    return k_exit_ok;
  }
  for (const capture::InputDevice& device : devices) {
    // Example: device 3, the default, with 2 channels at 44100 Hz prints "  3* NAME  (API, 2
    // channels, 44100 Hz)".
    fmt::print("{:>3}{} {}  ({}, {} channel{}, {:.0f} Hz)\n", device.index,
               device.is_default ? "*" : " ", device.name, device.host_api, device.max_channels,
               device.max_channels == 1 ? "" : "s", device.default_rate);
  }
  fmt::print("* the default input; --device takes a number or a part of a name\n");
  return k_exit_ok;
}

// The name uses local time to the second, so two recordings started in the same second into the
// same folder get the same name.
std::string DefaultFlacName() {
  const std::time_t now = std::time(nullptr);
  return fmt::format("recording-{:%Y%m%d-%H%M%S}.flac", fmt::localtime(now));
}

}  // namespace

int RunRecord(const RecordOptions& options, const PluginPlace& place) {
  // Held in an optional so that construction can sit inside the try while the cards stay usable
  // after it.
  std::optional<capture::SoundCards> cards;
  try {
    cards.emplace();
    // The listing comes before the plug-in check, so --list-devices works even when no plug-ins
    // are found.
    if (options.list_devices) return ListDevices(*cards, options.json);
  } catch (const capture::CaptureError& error) {
    Error(error.what());
    return k_exit_bad_input;
  }
  if (!place.root) {
    Error(place.NotFoundMessage());
    return k_exit_bad_input;
  }

  // An explicit --flac path keeps its own label. Otherwise the file goes in the output folder,
  // labelled with the output label joined to the file name, or with the bare file name when there
  // is no output label.
  const std::filesystem::path flac =
      options.flac ? *options.flac : options.output_dir / DefaultFlacName();
  const std::string flac_label =
      options.flac ? options.flac_label
                   : (options.output_label.empty()
                          ? flac.filename()
                          : std::filesystem::path(options.output_label) / flac.filename())
                         .lexically_normal()
                         .string();
  std::shared_ptr<core::RecordingInput> input;
  std::string device_name;
  int channels = 0;
  try {
    const capture::InputDevice device = cards->Find(options.device);
    device_name = device.name;
    // --channel is numbered from 0, so reaching channel N means opening N+1 channels; without it,
    // up to two are opened. Only an explicit channel can fail the check below: --channel 3 on a
    // 2-channel card gives 4 > 2.
    channels =
        options.channel ? *options.channel + 1 : std::min(k_default_channels, device.max_channels);
    if (channels > device.max_channels) {
      Error(fmt::format("--channel {}: {} has {} input channel(s), numbered from 0",
                        *options.channel, device.name, device.max_channels));
      return k_exit_bad_input;
    }
    std::error_code made;
    // The error_code overload keeps a failure to make the folder from throwing, and the failure is
    // not reported at this point.
    std::filesystem::create_directories(flac.parent_path(), made);
    auto archive =
        std::make_unique<core::FlacArchive>(flac, flac_label, options.rate, channels,
                                            options.force ? Overwrite::Replace : Overwrite::Refuse);
    // The card stops at Ctrl-C; the decoding then goes on to the end of what came.
    auto frames = cards->Open(device, options.rate, channels, &InterruptFlag());
    // The input takes ownership of the frames and the archive. It is shared because the live tape
    // made from it below also holds it.
    input = std::make_shared<core::RecordingInput>(
        std::move(frames), std::move(archive), flac_label,
        core::RecordingLimits{options.duration_seconds, options.stop_after_seconds});
  } catch (const std::exception& error) {
    Error(error.what());
    return k_exit_bad_input;
  }

  RecordStatus status(*input);
  // A const cancellation that nothing can set. Ctrl-C stops only the card, through InterruptFlag,
  // so extraction still decodes everything that was captured.
  const core::Cancellation never;
  ExtractOptions extract;
  extract.output_dir = options.output_dir;
  extract.output_label = options.output_label;
  extract.formats = options.formats;
  extract.speed = options.speed;
  extract.json = options.json;
  extract.verbosity = options.verbosity;
  extract.force = options.force;
  extract.channel = options.channel;
  extract.jobs = 1;
  extract.live_input = core::TapeInput::Live(input, flac_label);
  extract.live_file = flac;
  extract.live_status = &status;
  // Captures status and input by reference; both outlive RunExtract, the only user of extract.
  extract.on_file = [&status, &input](const FoundFile& /*file*/) {
    status.NoteFile();
    input->NoteFileFound();
  };
  extract.cancel = &never;
  if (!options.json && options.verbosity != Verbosity::Quiet) {
    fmt::print(stderr, "nastro: recording from {} at {} Hz into {}; Ctrl-C stops\n", device_name,
               options.rate, flac_label);
  }
  // The archive is closed even when extraction failed. A failure to close overrides the
  // extraction's exit code with k_exit_bad_input.
  int code = RunExtract(extract, place);
  try {
    input->CloseArchive();
  } catch (const std::exception& error) {
    Error(error.what());
    code = k_exit_bad_input;
  }
  // The duration comes from the frames actually archived: 2,646,000 frames at 44100 Hz is 60 s.
  const double seconds =
      static_cast<double>(input->archive().frames()) / static_cast<double>(options.rate);
  if (options.json) {
    // The duration is rounded to milliseconds.
    const nlohmann::ordered_json record = {{"type", "recording"},
                                           {"path", flac_label},
                                           {"duration", std::round(seconds * 1000) / 1000},
                                           {"channels", channels},
                                           {"rate", options.rate}};
    fmt::print("{}\n",
               record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  } else if (options.verbosity != Verbosity::Quiet) {
    // An empty ended_by adds nothing after the position.
    const std::string ended = input->ended_by();
    fmt::print("{}: the recording, {}{}\n", flac_label, FormatPosition(seconds),
               ended.empty() ? "" : ", ended by " + ended);
  }
  return code;
}

}  // namespace nastro::cli
