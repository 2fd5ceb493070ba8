// Test host: drives a built plug-in through its C ABI, the way the nastro command does,
// over pulses held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_library.h"
#include "plugindef.h"
#include "program.h"
#include "pulse_source.h"
#include "session.h"

namespace nastro::test {

// Where the build put the plug-ins (and the test-only probe plug-ins).
std::filesystem::path PluginPath(std::string_view name);
std::filesystem::path ProbePath(std::string_view name);

using Reports = std::vector<std::pair<std::string, uint16_t>>;
Reports Plain(const std::vector<ReportLine>& lines);

struct DecodedFile {
  TapeHeader header{};
  std::vector<uint8_t> data;
  Reports reports;  // from FindHeader and every ReadByte of the file

  [[nodiscard]] std::string name() const {
    return std::string(reinterpret_cast<const char*>(header.FileName), sizeof header.FileName);
  }
};

class PluginHarness {
 public:
  PluginHarness(const std::filesystem::path& library, std::vector<int32_t> pulses);

  // One search and, when it finds a file, all its bytes. nullopt when the search ended
  // without a file (its reports are then in last_search_reports()).
  std::optional<DecodedFile> Next();
  // Every file until the tape ends.
  std::vector<DecodedFile> All();

  [[nodiscard]] Session& session() { return *m_session; }
  [[nodiscard]] const PluginLibrary& library() const { return m_library; }
  [[nodiscard]] const Reports& last_search_reports() const { return m_last_search_reports; }

 private:
  PluginLibrary m_library;
  MemoryPulseSource m_source;
  std::unique_ptr<Session> m_session;
  Reports m_last_search_reports;
};

// A stop rule that answers the scripted sequence, then keeps giving its last answer.
Session::StopRule ScriptedStops(std::vector<bool> answers);
// A stop rule that answers true once `pulses` pulses have been served.
Session::StopRule StopAfterPulses(uint64_t pulses);

// Pulses for bits given as a string of '0' and '1', with the given lengths.
std::vector<int32_t> BitPulses(std::string_view bits, int32_t zero, int32_t one);
// Pulses for bytes, with the given lengths and bit order.
std::vector<int32_t> BytePulses(const std::vector<uint8_t>& bytes, int32_t zero, int32_t one,
                                bool most_significant_first);

// The report a plug-in gives for a named file: "Found " and the name up to its first NUL.
std::string FoundText(const encode::TapeName& name);

template <class T>
std::vector<T> Concat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace nastro::test
