#include "scanner.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "scaled_pulse_source.h"

namespace nastro {
namespace {

// Reads the announced bytes. A byte during which the tape ended was made up partly of the
// zeros served after the end, so it is not kept. A plug-in that buffered the file may
// still hand over whole bytes after the end.
bool ReadFileBytes(Session& session, FoundFile& file) {
  const uint16_t size = file.announced_size();
  file.data.reserve(size);
  for (uint16_t i = 0; i < size; ++i) {
    const uint64_t zeros_before = session.pulses_after_end();
    const uint8_t byte = session.ReadByte();
    if (session.pulses_after_end() != zeros_before) return false;
    file.data.push_back(byte);
  }
  return true;
}

// The pulses served when the plug-in reported the file's start address.
uint64_t FoundReportPulse(const std::vector<ReportLine>& reports, uint64_t otherwise) {
  for (const ReportLine& line : reports) {
    if (line.text == "Start address:") return line.pulse_index;
  }
  return otherwise;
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
    const bool complete = ReadFileBytes(session, file);
    file.end_pulse = session.pulses_served() - session.pulses_after_end();
    file.end_seconds = session.seconds_served() / file.speed;
    file.reports = session.TakeReports();
    file.status = complete ? StatusFromReports(file.reports) : FileStatus::Truncated;
    if (options.on_file) options.on_file(file);
    result.files.push_back(std::move(file));
  }
  result.interrupted = interrupted();
  return result;
}

}  // namespace nastro
