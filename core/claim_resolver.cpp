#include "claim_resolver.h"

#include <algorithm>
#include <cstdio>

#include "file_positions.h"
#include "format_registry.h"

namespace nastro::core {
namespace {

constexpr uint16_t k_chiocciola_loader_start = 0x02BA;
constexpr uint16_t k_chiocciola_loader_end = 0x032C;
// An unverified file of which less than this share could be read was never on the tape.
constexpr double k_min_share_read = 0.25;

// Higher is better: verified bytes, then bytes no check disputes, then damaged ones.
int Merit(const FoundFile& file) {
  switch (file.status) {
    case FileStatus::Ok:
      return 3;
    case FileStatus::Unverified:
      return 2;
    default:
      return IsDamaged(file.status) ? 1 : 0;
  }
}

double Overlap(const FoundFile& a, const FoundFile& b) {
  const double start = std::max(a.position_seconds, b.position_seconds);
  const double end = std::min(a.end_seconds, b.end_seconds);
  return end - start;
}

bool SameStretch(const FoundFile& a, const FoundFile& b) {
  const double shorter =
      std::min(a.end_seconds - a.position_seconds, b.end_seconds - b.position_seconds);
  return Overlap(a, b) > 0.5 * std::max(shorter, 0.0);
}

std::string Describe(const FoundFile& file) {
  std::string name(file.name.begin(), file.name.end());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\xA0')) name.pop_back();
  char position[32];
  const int minutes = static_cast<int>(file.position_seconds / 60.0);
  std::snprintf(position, sizeof position, "%d:%04.1f", minutes,
                file.position_seconds - 60.0 * static_cast<double>(minutes));
  return file.format + " file \"" + name + "\" at " + position;
}

}  // namespace

std::vector<FoundFile> MergeSpeedPasses(std::vector<std::vector<FoundFile>> passes) {
  std::vector<FoundFile> kept;
  for (std::vector<FoundFile>& pass : passes) {
    for (FoundFile& file : pass) {
      // One pass may have read in pieces what the other read whole: the file replaces
      // every piece it outweighs, and goes if any copy of its stretch is as good.
      const auto same = [&](const FoundFile& other) { return SameStretch(file, other); };
      const bool outweighed = std::any_of(kept.begin(), kept.end(), [&](const FoundFile& other) {
        return same(other) && Merit(other) >= Merit(file);
      });
      if (outweighed) continue;
      std::erase_if(kept, same);
      kept.push_back(std::move(file));
    }
  }
  SortInTapeOrder(kept);
  return kept;
}

std::vector<Misdetection> ResolveClaims(std::vector<FoundFile>& files) {
  SortInTapeOrder(files);
  std::vector<Misdetection> rejected;
  std::vector<bool> drop(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i];
    const FormatInfo* format = FindFormatByName(file.format);
    const bool checksummed = format != nullptr && format->checksummed;
    if (!checksummed && file.status == FileStatus::Truncated && file.announced_size() > 0 &&
        static_cast<double>(file.bytes_read()) <
            k_min_share_read * static_cast<double>(file.announced_size())) {
      drop[i] = true;
      rejected.push_back({file, "announces " + std::to_string(file.announced_size()) +
                                    " bytes but the tape ended after " +
                                    std::to_string(file.bytes_read())});
      continue;
    }
    for (std::size_t j = 0; j < files.size() && !drop[i]; ++j) {
      if (j == i || drop[j] || files[j].format == file.format) continue;
      if (Overlap(file, files[j]) <= 0) continue;
      if (Merit(files[j]) == 3 && Merit(file) < 3) {
        drop[i] = true;
        rejected.push_back({file, "overlaps the verified " + Describe(files[j])});
      }
    }
  }
  std::vector<FoundFile> kept;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(files[i]));
  }
  // A chiocciola tape's loader is a standard file of its own; named as the loader, it
  // leaves the program's plain name to the program.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    FoundFile& loader = kept[i];
    if (loader.format != "standard" || loader.start != k_chiocciola_loader_start ||
        loader.end != k_chiocciola_loader_end) {
      continue;
    }
    const auto program = std::find_if(
        kept.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept.end(), [&](const FoundFile& file) {
          return file.format == "chiocciola" && file.name == loader.name;
        });
    if (program != kept.end()) loader.role = "loader";
  }
  files = std::move(kept);
  return rejected;
}

}  // namespace nastro::core
