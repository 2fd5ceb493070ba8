// Which files of a live tape are final while it still plays.
//
// A file can be reported and written before the tape ends once nothing the rest of the tape
// holds can change what is said of it. That is so for a file whose bytes were verified as
// recorded (its checksum holds, on pulses the tape gave), once every pass as recorded of a
// format with a checksum has read past its end (claims without one never displace it): no claim
// that starts later can displace verified bytes, and a claim that started earlier has been heard by
// then, so the claim resolver can judge it now as it would at the end. A calibrated pass never
// displaces a file verified as recorded either, so the calibration, which needs the whole tape,
// need not be waited for. Every other file (damaged, unverified, read only at a calibrated speed)
// waits for the end of the tape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_choice.h"
#include "scanner.h"

namespace nastro::core {

class PulseStore;

class LiveRelease {
 public:
  // Seconds of tape a pass must have read past a file's end: the bytes just after it may
  // still begin a claim that reaches back into it.
  static constexpr double k_margin_seconds = 0.3;

  using Release = std::function<void(FoundFile)>;
  // One entry of `passes` per pass as recorded, the plug-in it runs.
  LiveRelease(std::vector<const PluginChoice*> passes, const PulseStore& store, std::string label,
              Release release);

  // From the pass threads: a file a pass read (its bytes still in hand), how far a pass has
  // read, and that it has ended.
  void OnFile(std::size_t pass, const FoundFile& file);
  void OnProgress(std::size_t pass, double seconds);
  void OnPassEnd(std::size_t pass);

  // Hands over, in tape order, the files that have become final since the last call.
  void ReleaseFinal();

  // Whether `file` (of the tape's final list) was handed over already, and how many were.
  [[nodiscard]] bool Released(const FoundFile& file) const;
  [[nodiscard]] std::size_t released_count() const;

 private:
  struct Key {
    std::string format;
    uint64_t found_pulse = 0;
    uint16_t start = 0;
    uint16_t end = 0;
    bool operator==(const Key&) const = default;
  };
  static Key KeyOf(const FoundFile& file);

  std::vector<const PluginChoice*> m_passes;
  const PulseStore& m_store;
  std::string m_label;
  Release m_release;
  mutable std::mutex m_mutex;
  std::vector<std::vector<FoundFile>> m_found;  // per pass; bytes kept only for ok files
  // Per pass: seconds read; infinity once ended, or for a pass not waited for.
  std::vector<double> m_read;
  static constexpr double k_not_awaited = std::numeric_limits<double>::infinity();
  std::vector<Key> m_released;
};

}  // namespace nastro::core
