#include "live_release.h"

#include <algorithm>

#include "claim_resolver.h"
#include "file_positions.h"
#include "guessed_pulses.h"
#include "pulse_store.h"

namespace nastro::core {

LiveRelease::LiveRelease(std::vector<const PluginChoice*> passes, const PulseStore& store,
                         std::string label, Release release)
    : m_passes(std::move(passes)),
      m_store(store),
      m_label(std::move(label)),
      m_release(std::move(release)),
      m_found(m_passes.size()),
      m_read(m_passes.size(), 0.0) {
  // A format without a checksum never displaces a verified file, so its passes need not be
  // waited for. That matters beyond speed: the plug-ins that read a loader through a
  // sibling are all of this kind, and they take turns over the whole tape, so on a live
  // tape the second would hold every release until the input ends.
  for (std::size_t pass = 0; pass < m_passes.size(); ++pass) {
    const FormatInfo* info = m_passes[pass] != nullptr ? m_passes[pass]->info : nullptr;
    if (info != nullptr && !info->checksummed) m_read[pass] = k_not_awaited;
  }
}

LiveRelease::Key LiveRelease::KeyOf(const FoundFile& file) {
  return {file.format, file.found_pulse, file.start, file.end};
}

void LiveRelease::OnFile(std::size_t pass, const FoundFile& file) {
  FoundFile copy = file;
  if (file.status != FileStatus::Ok) {
    // Only its place on the tape and its size matter: it is never released.
    std::vector<uint8_t>().swap(copy.data);
    copy.set_aside = FoundFile::SetAside{0, static_cast<uint32_t>(file.bytes_read())};
  }
  std::lock_guard lock(m_mutex);
  m_found[pass].push_back(std::move(copy));
}

void LiveRelease::OnProgress(std::size_t pass, double seconds) {
  std::lock_guard lock(m_mutex);
  m_read[pass] = std::max(m_read[pass], seconds);
}

void LiveRelease::OnPassEnd(std::size_t pass) {
  std::lock_guard lock(m_mutex);
  m_read[pass] = std::numeric_limits<double>::infinity();
}

void LiveRelease::ReleaseFinal() {
  std::vector<FoundFile> final_files;
  {
    std::lock_guard lock(m_mutex);
    if (m_passes.empty()) return;
    const double everyone_past = *std::min_element(m_read.begin(), m_read.end());
    const std::vector<uint64_t> leaders = m_store.LeaderStarts();
    // The claims so far, placed and judged as the end of the tape will judge them, without
    // their bytes.
    std::vector<FoundFile> claims;
    bool any_ready = false;
    for (std::size_t pass = 0; pass < m_passes.size(); ++pass) {
      std::vector<FoundFile> placed;
      for (const FoundFile& file : m_found[pass]) {
        FoundFile copy = file;
        std::vector<uint8_t>().swap(copy.data);
        copy.set_aside = FoundFile::SetAside{0, static_cast<uint32_t>(file.bytes_read())};
        placed.push_back(std::move(copy));
      }
      PlaceFiles(placed, *m_passes[pass], leaders, m_store);
      for (FoundFile& file : placed) {
        any_ready |=
            file.status == FileStatus::Ok && file.end_seconds + k_margin_seconds <= everyone_past;
        claims.push_back(std::move(file));
      }
    }
    if (!any_ready) return;
    ResolveClaims(claims, leaders);
    for (FoundFile& claim : claims) {
      if (claim.status != FileStatus::Ok || claim.end_seconds + k_margin_seconds > everyone_past) {
        continue;
      }
      const Key key = KeyOf(claim);
      if (std::find(m_released.begin(), m_released.end(), key) != m_released.end()) continue;
      std::vector<FoundFile> one{claim};
      DoubtGuessedFiles(one, m_store, m_label);
      if (one.front().status != FileStatus::Ok) continue;
      // Its bytes, from the pass that read it: they are needed here no longer.
      for (std::vector<FoundFile>& found : m_found) {
        for (FoundFile& file : found) {
          if (KeyOf(file) != key || file.set_aside) continue;
          file.set_aside = FoundFile::SetAside{0, static_cast<uint32_t>(file.data.size())};
          claim.data = std::move(file.data);
        }
      }
      claim.set_aside.reset();
      m_released.push_back(key);
      final_files.push_back(std::move(claim));
    }
  }
  for (FoundFile& file : final_files) m_release(std::move(file));
}

bool LiveRelease::Released(const FoundFile& file) const {
  std::lock_guard lock(m_mutex);
  return std::find(m_released.begin(), m_released.end(), KeyOf(file)) != m_released.end();
}

std::size_t LiveRelease::released_count() const {
  std::lock_guard lock(m_mutex);
  return m_released.size();
}

}  // namespace nastro::core
