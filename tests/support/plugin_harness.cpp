/*
 * Runs one plug-in over pulses held in memory through a Session. Each Next asks for a header, then
 * reads exactly the header's byte count, and takes the reports gathered since the last take. Free
 * helpers build pulse trains from bit strings or bytes, and stop rules that answer a session's
 * question of whether to stop.
 */
#include "plugin_harness.h"

namespace nastro::test {

std::filesystem::path PluginPath(std::string_view name) {
  return std::filesystem::path(NASTRO_PLUGIN_DIR) / (std::string(name) + ".so");
}

std::filesystem::path ProbePath(std::string_view name) {
  return std::filesystem::path(NASTRO_PROBE_DIR) / (std::string(name) + ".so");
}

Reports Plain(const std::vector<ReportLine>& lines) {
  Reports plain;
  for (const ReportLine& line : lines) plain.emplace_back(line.text, line.value);
  return plain;
}

// m_session is built from m_library and m_source, so those two must stay declared before it.
PluginHarness::PluginHarness(const std::filesystem::path& library, std::vector<int32_t> pulses)
    : m_library(library),
      m_source(std::move(pulses)),
      m_session(std::make_unique<Session>(m_library, m_source)) {}

std::optional<DecodedFile> PluginHarness::Next() {
  DecodedFile file;
  const bool found = m_session->FindHeader(file.header);
  if (!found) {
    // Reports of a search that found nothing are kept apart from any file's reports.
    m_last_search_reports = Plain(m_session->TakeReports());
    return std::nullopt;
  }
  // The byte count is the end address minus the start, in 16 bits: start 0x0801 and end 0x0901
  // read 256 bytes.
  const auto size = static_cast<uint16_t>(file.header.EndAddress - file.header.StartAddress);
  file.data.reserve(size);
  for (uint16_t i = 0; i < size; ++i) file.data.push_back(m_session->ReadByte());
  file.reports = Plain(m_session->TakeReports());
  return file;
}

std::vector<DecodedFile> PluginHarness::All() {
  std::vector<DecodedFile> files;
  while (auto file = Next()) files.push_back(std::move(*file));
  return files;
}

Session::StopRule ScriptedStops(std::vector<bool> answers) {
  return [answers = std::move(answers), next = std::size_t{0}](uint64_t) mutable {
    // The index stops at the last answer, so {false, true} answers false, true, true, and so on.
    const bool answer = answers[std::min(next, answers.size() - 1)];
    ++next;
    return answer;
  };
}

Session::StopRule StopAfterPulses(uint64_t pulses) {
  return [pulses](uint64_t served) { return served >= pulses; };
}

std::string FoundText(const encode::TapeName& name) {
  std::string text = "Found ";
  for (uint8_t byte : name) {
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::vector<int32_t> BitPulses(std::string_view bits, int32_t zero, int32_t one) {
  std::vector<int32_t> pulses;
  for (char bit : bits) {
    // Any other character, such as a space, is skipped.
    if (bit == '0' || bit == '1') pulses.push_back(bit == '1' ? one : zero);
  }
  return pulses;
}

std::vector<int32_t> BytePulses(const std::vector<uint8_t>& bytes, int32_t zero, int32_t one,
                                bool most_significant_first) {
  std::vector<int32_t> pulses;
  for (uint8_t byte : bytes) {
    for (int i = 0; i < 8; ++i) {
      // With most significant first, 0x80 gives one `one` and then seven `zero` pulses.
      const int bit = most_significant_first ? 7 - i : i;
      pulses.push_back(((byte >> bit) & 1) != 0 ? one : zero);
    }
  }
  return pulses;
}

}  // namespace nastro::test
