// Runs one plug-in over one tape and collects every file it finds.
//
// A plug-in library keeps its decoder state at module level, and tl_alder drives
// tl_maple's module from inside its own FindHeader, so plug-ins are always run one after
// another, never side by side.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_status.h"
#include "plugin_library.h"
#include "pulse_source.h"
#include "scaled_pulse_source.h"
#include "session.h"

namespace nastro {

struct FoundFile {
  std::string format;       // "com64"
  std::string plugin_file;  // "tl_birch.so"
  uint16_t start = 0;
  uint16_t end = 0;  // one past the last byte, as on tape
  std::array<uint8_t, 16> name{};
  std::vector<uint8_t> data;    // fewer than end - start bytes when truncated
  double position_seconds = 0;  // where the file begins, in the recording's own time
  double end_seconds = 0;       // where the plug-in had read the file's last byte
  // Where the plug-in reported the file found, past its header: a point that lies within
  // the file whatever its leaders looked like.
  double found_seconds = 0;
  // Pulses of the tape served when the search for this file began, and when the plug-in
  // reported the file found: the stretch of tape that holds its first block.
  uint64_t search_start_pulse = 0;
  uint64_t found_pulse = 0;
  // The stretch of tape the file lies on, as pulse indices: from the leader of its first
  // block (search_start_pulse until the core has placed the file) to one past the last
  // pulse the plug-in read for it, once its bytes were read. Cleaning a tape rewrites
  // exactly this stretch.
  uint64_t first_pulse = 0;
  uint64_t end_pulse = 0;
  // What the host makes of the file beside its status: "" for a program, "loader" for a
  // loader that only brings in the next file.
  std::string role;
  double speed = 1.0;  // the factor the plug-in's pulses were scaled by
  // Read by the second pass, at the speed the calibration suggested, not as recorded.
  bool calibrated = false;
  FileStatus status = FileStatus::Unverified;
  std::vector<ReportLine> reports;  // the plug-in's own lines, from its search and its bytes
  // A standard-format file's 192-byte header block, when its padding carries more than the
  // ROM's spaces (a commercial loader's boot keeps code there); empty otherwise.
  std::vector<uint8_t> header_block;
  // Where the plug-in says its first block's lead-in began, for a pilot too short or too
  // uneven to show as a leader; the file is placed there.
  std::optional<uint64_t> lead_in_pulse;
  // Set while the bytes wait outside memory, where whoever holds the file moved them (see
  // ScanOptions::on_file); `data` is empty meanwhile.
  struct SetAside {
    uint64_t offset = 0;  // where the holder put them
    uint32_t size = 0;
  };
  std::optional<SetAside> set_aside;

  // How many bytes were read, in memory or set aside.
  [[nodiscard]] std::size_t bytes_read() const { return set_aside ? set_aside->size : data.size(); }
  // The size the header announced, in wrapping 16-bit arithmetic.
  [[nodiscard]] uint16_t announced_size() const { return static_cast<uint16_t>(end - start); }
};

// A plug-in that decodes noise keeps finding "files" to the end of the tape; past this
// many on one tape the scan stops and says so. Real tapes hold a few dozen at most.
inline constexpr std::size_t k_max_files_per_scan = 512;

struct ScanOptions {
  double speed = 1.0;
  // A speed for each stretch of the tape, counted in pulses from where the source stands;
  // when given, it takes the place of `speed`. Where the speed jumps by more than a
  // quarter, a file being read ends (truncated): that is where another recording begins.
  SpeedMap speed_map;
  // Set from a signal handler: every plug-in winds down as if the tape had ended.
  const std::atomic<bool>* interrupt = nullptr;
  std::size_t max_files = k_max_files_per_scan;
  // Called with each file as soon as its bytes are read, before it joins the result. A
  // caller that holds many files may move the bytes out to keep memory flat.
  std::function<void(FoundFile&)> on_file;
};

struct ScanResult {
  std::vector<FoundFile> files;
  // Lines the plug-in reported outside any file, e.g. a sibling it could not load.
  std::vector<ReportLine> stray_reports;
  bool hit_file_limit = false;
  bool interrupted = false;
  // The plug-in returned from a search without reading a single pulse; asking again
  // would never get anywhere, so the scan ended there.
  bool stalled = false;
};

// Scans `source` from where it stands to its end. The source's pulses are in host units
// as recorded; ScanOptions::speed is applied here. Rethrows a read error of the source.
ScanResult ScanTape(const PluginLibrary& plugin, std::string_view format, PulseSource& source,
                    const ScanOptions& options);

}  // namespace nastro
