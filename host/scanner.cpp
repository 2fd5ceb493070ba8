#include "scanner.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

#include "header_block.h"
#include "lead_in.h"
#include "scaled_pulse_source.h"

namespace nastro {
namespace {

// A change of speed in a map larger than this (either way) is where one recording ends and
// another begins: no deck changes speed that much inside a file, and a plug-in still
// reading there is reading another format at the speed that made it look like its own.
constexpr double k_speed_jump = 1.25;

// Where the map's speed jumps, in pulses, in ascending order.
std::vector<uint64_t> SpeedJumps(const SpeedMap& map) {
  std::vector<uint64_t> jumps;
  for (std::size_t i = 1; i < map.size(); ++i) {
    const double ratio = map[i].factor / map[i - 1].factor;
    if (ratio > k_speed_jump || ratio < 1 / k_speed_jump) jumps.push_back(map[i].first_pulse);
  }
  return jumps;
}

// Reads the announced bytes, or those before the place where a plug-in that read the file
// ahead says the tape cut it short, and no more once `barrier` pulses have been served. A
// byte during which the tape ended was made up partly of the zeros served after the end,
// so it is not kept. A plug-in that buffered the file may still hand over whole bytes
// after the end.
bool ReadFileBytes(Session& session, FoundFile& file, uint64_t barrier) {
  const std::optional<uint16_t> before_cut = BytesBeforeCut(session.reports(), file.start);
  const uint16_t size =
      std::min(file.announced_size(), before_cut.value_or(std::numeric_limits<uint16_t>::max()));
  file.data.reserve(size);
  for (uint16_t i = 0; i < size; ++i) {
    if (session.pulses_served() >= barrier) return false;
    const uint64_t zeros_before = session.pulses_after_end();
    const uint8_t byte = session.ReadByte();
    if (session.pulses_after_end() != zeros_before) return false;
    file.data.push_back(byte);
  }
  return !before_cut;
}

// The pulses served when the plug-in reported the file's start address.
uint64_t FoundReportPulse(const std::vector<ReportLine>& reports, uint64_t otherwise) {
  for (const ReportLine& line : reports) {
    if (line.text == "Start address:") return line.pulse_index;
  }
  return otherwise;
}

// Takes a header block reported whole off the lines shown, into the file.
void TakeHeaderBlock(FoundFile& file) {
  for (auto line = file.reports.begin(); line != file.reports.end(); ++line) {
    uint8_t block[plugindef::k_header_block_length];
    if (!plugindef::ParseHeaderBlock(line->text.c_str(), block)) continue;
    file.header_block.assign(std::begin(block), std::end(block));
    file.reports.erase(line);
    return;
  }
}

// The last lead-in a plug-in told of before it found the file.
std::optional<uint64_t> LeadIn(const std::vector<ReportLine>& reports) {
  std::optional<uint64_t> begin;
  for (const ReportLine& line : reports) {
    if (line.text != plugindef::k_lead_in_report) continue;
    begin = line.pulse_index - std::min<uint64_t>(line.pulse_index, line.value);
  }
  return begin;
}

}  // namespace

ScanResult ScanTape(const PluginLibrary& plugin, std::string_view format, PulseSource& source,
                    const ScanOptions& options) {
  std::unique_ptr<ScaledPulseSource> scaled;
  PulseSource* pulses = &source;
  const SpeedMap map = options.speed_map.empty() ? SpeedMap{{0, options.speed}} : options.speed_map;
  if (map.size() > 1 || map.front().factor != 1.0) {
    scaled = std::make_unique<ScaledPulseSource>(source, map);
    pulses = scaled.get();
  }
  // The factor a file was read at: the one of the stretch where the plug-in found it.
  const auto speed_at = [&](uint64_t pulse) {
    const auto after = std::upper_bound(
        map.begin(), map.end(), pulse,
        [](uint64_t index, const SpeedStretch& stretch) { return index < stretch.first_pulse; });
    return std::prev(after)->factor;
  };
  const std::vector<uint64_t> jumps = SpeedJumps(map);
  Session session(plugin, *pulses);
  session.set_interrupt_flag(options.interrupt);

  ScanResult result;
  const auto interrupted = [&] {
    return options.interrupt != nullptr && options.interrupt->load(std::memory_order_relaxed);
  };
  while (!session.tape_ended() && !interrupted()) {
    if (result.files.size() >= options.max_files) {
      result.hit_file_limit = true;
      break;
    }
    TapeHeader header{};
    const uint64_t pulses_before = session.pulses_served();
    const bool found = session.FindHeader(header);
    if (!found) {
      // Short of the end of the tape (or Ctrl-C), a search without a file means the
      // plug-in gave up, as tl_alder does without its sibling; its reports say why.
      if (!session.tape_ended() && !interrupted()) {
        result.stalled = true;
        result.stray_reports = session.TakeReports();
      }
      break;
    }
    if (session.pulses_served() == pulses_before) {
      result.stalled = true;
      result.stray_reports = session.TakeReports();
      break;
    }

    FoundFile file;
    file.format = std::string(format);
    file.plugin_file = plugin.path().filename().string();
    file.start = header.StartAddress;
    file.end = header.EndAddress;
    std::copy(std::begin(header.FileName), std::end(header.FileName), file.name.begin());
    file.search_start_pulse = pulses_before;
    file.found_pulse = FoundReportPulse(session.reports(), session.pulses_served());
    file.speed = speed_at(file.found_pulse);
    file.position_seconds = session.seconds_served() / file.speed;
    file.found_seconds = file.position_seconds;
    file.first_pulse = pulses_before;
    // A file found before a jump in speed ends there at the latest.
    const auto jump = std::upper_bound(jumps.begin(), jumps.end(), file.found_pulse);
    const uint64_t barrier = jump != jumps.end() ? *jump : std::numeric_limits<uint64_t>::max();
    const bool complete = ReadFileBytes(session, file, barrier);
    file.end_pulse = session.pulses_served() - session.pulses_after_end();
    file.end_seconds = session.seconds_served() / file.speed;
    file.reports = session.TakeReports();
    TakeHeaderBlock(file);
    file.lead_in_pulse = LeadIn(file.reports);
    // tl_maple hands out no bytes for a header whose data block is not on the tape, so its
    // header's range is empty; the file still announces the range it reports.
    file.end = ReportedEnd(file.reports).value_or(file.end);
    file.status = complete ? StatusFromReports(file.reports) : FileStatus::Truncated;
    if (options.on_file) options.on_file(file);
    result.files.push_back(std::move(file));
  }
  result.interrupted = interrupted();
  return result;
}

}  // namespace nastro
