#include "claim_resolver.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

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

// Read whole, and either verified or in a format that has nothing to verify it with.
bool Sound(const FoundFile& file) {
  return file.status == FileStatus::Ok || file.status == FileStatus::Unverified;
}

// Read as recorded by a plug-in of the coding its stretch was read in, or with a status
// of its own: bytes that passed their checksum were on the tape, whatever the calibration
// made of the stretch's pulses, and a damaged reading is judged as damaged.
bool AsRecorded(const FoundFile& file, std::span<const StretchReading> heard) {
  if (file.calibrated) return false;
  // Only a claim that nothing verifies or disputes stands on where it was read.
  if (file.status != FileStatus::Unverified) return true;
  const FormatInfo* format = FindFormatByName(file.format);
  return format == nullptr || SuitsAsRecorded(heard, file.found_pulse, *format);
}

// Read as recorded, unverified, where the stretch was read as another coding.
bool Misheard(const FoundFile& file, std::span<const StretchReading> heard) {
  return !file.calibrated && !AsRecorded(file, heard);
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

// A plug-in reports a file found once it has read the file's header, so that moment lies
// within the file's blocks: where it lies within another file's blocks, the claim began
// inside that file. A file cut off by the end of the tape is no measure: its span runs to
// the end whatever the tape holds.
bool BeginsInside(const FoundFile& file, const FoundFile& other) {
  return other.status != FileStatus::Truncated && other.position_seconds < file.found_seconds &&
         file.found_seconds < other.end_seconds;
}

std::string Describe(const FoundFile& file) {
  std::string name(file.name.begin(), file.name.end());
  while (!name.empty() && (name.back() == ' ' || name.back() == '\xA0' || name.back() == '\0')) {
    name.pop_back();
  }
  char position[32];
  const int minutes = static_cast<int>(file.position_seconds / 60.0);
  std::snprintf(position, sizeof position, "%d:%04.1f", minutes,
                file.position_seconds - 60.0 * static_cast<double>(minutes));
  return file.format + " file \"" + name + "\" at " + position;
}

std::string DescribeSpeed(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", speed);
  return text;
}

std::string HowRead(const FoundFile& file) {
  return file.calibrated ? "read at speed " + DescribeSpeed(file.speed)
                         : std::string("read as recorded where the tape is another format's");
}

// Why a claim cannot be a file whatever else the tape holds, if it cannot.
std::optional<std::string> CannotHold(const FoundFile& file,
                                      std::span<const uint64_t> leader_starts) {
  const FormatInfo* format = FindFormatByName(file.format);
  const bool checksummed = format != nullptr && format->checksummed;
  // The loader of a checksummed format reads the checksum after the last byte; with no
  // bytes it reads none, so such a header carries nothing a loader would load.
  if (checksummed && file.announced_size() == 0) return "announces no bytes";
  if (!checksummed && file.status == FileStatus::Truncated && file.announced_size() > 0 &&
      static_cast<double>(file.bytes_read()) <
          k_min_share_read * static_cast<double>(file.announced_size())) {
    return "announces " + std::to_string(file.announced_size()) +
           " bytes but the tape ended after " + std::to_string(file.bytes_read());
  }
  // A calibrated pass that took another block's pilot and the tape after it for its
  // data ran on to the end of the tape; a file cut short by the end lies behind one
  // leader, its own.
  if (file.calibrated && file.status == FileStatus::Truncated) {
    const auto leader =
        std::upper_bound(leader_starts.begin(), leader_starts.end(), file.found_pulse);
    if (leader != leader_starts.end() && *leader < file.end_pulse) {
      return "read at speed " + DescribeSpeed(file.speed) +
             " on through another block's leader to the end of the tape";
    }
  }
  return std::nullopt;
}

// Counting back over leaders from where a plug-in found a file can reach into the file
// before it, when that file's trailer ran into this one's pilot. A file's first block
// begins after every file that ended before it was found; only files whose span is
// certain count (whole, and verified or read as recorded).
void StartAfterEarlierFiles(std::vector<FoundFile>& files, const std::vector<bool>& impossible,
                            std::span<const StretchReading> heard) {
  for (FoundFile& file : files) {
    for (std::size_t j = 0; j < files.size(); ++j) {
      const FoundFile& earlier = files[j];
      if (&earlier == &file || impossible[j] || earlier.status == FileStatus::Truncated) {
        continue;
      }
      if (!AsRecorded(earlier, heard) && earlier.status != FileStatus::Ok) continue;
      if (earlier.end_seconds <= file.found_seconds &&
          earlier.end_seconds > file.position_seconds) {
        file.position_seconds = earlier.end_seconds;
        file.first_pulse = std::max(file.first_pulse, earlier.end_pulse);
      }
    }
  }
}

}  // namespace

std::vector<FoundFile> MergeSpeedPasses(std::vector<std::vector<FoundFile>> passes,
                                        std::span<const StretchReading> heard) {
  std::vector<FoundFile> kept;
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    for (FoundFile& file : passes[pass]) {
      file.calibrated = pass > 0;
      // One pass may have read in pieces what the other read whole: the file replaces
      // every piece it outweighs, and goes if any copy of its stretch is as good. A file
      // read whole as recorded stays, whatever the other speed made of its stretch. A file
      // misheard as recorded yields to one as good read at the stretch's speed.
      const auto same = [&](const FoundFile& other) { return SameStretch(file, other); };
      const bool outweighed = std::any_of(kept.begin(), kept.end(), [&](const FoundFile& other) {
        if (!same(other)) return false;
        if (AsRecorded(other, heard) && Sound(other)) return true;
        if (Merit(other) != Merit(file)) return Merit(other) > Merit(file);
        return !Misheard(other, heard);
      });
      if (outweighed) continue;
      std::erase_if(kept, same);
      kept.push_back(std::move(file));
    }
  }
  SortInTapeOrder(kept);
  return kept;
}

std::vector<Misdetection> ResolveClaims(std::vector<FoundFile>& files,
                                        std::span<const uint64_t> leader_starts,
                                        std::span<const StretchReading> heard) {
  SortInTapeOrder(files);
  std::vector<std::optional<std::string>> reasons(files.size());
  std::vector<bool> impossible(files.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    reasons[i] = CannotHold(files[i], leader_starts);
    impossible[i] = reasons[i].has_value();
  }
  StartAfterEarlierFiles(files, impossible, heard);

  // Each remaining claim is judged against the claims that survived the rules above, so
  // the verdicts do not depend on the order the claims are judged in.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FoundFile& file = files[i];
    for (std::size_t j = 0; j < files.size() && !reasons[i]; ++j) {
      const FoundFile& other = files[j];
      if (j == i) continue;
      // A calibrated pass reads a stretch at a speed other than its own; where a plug-in
      // read a block whole there as recorded, the tape is that block, even one that holds
      // no file (a header announcing no bytes). Bytes that passed their checksum are the
      // stronger evidence against another format's claim that nothing verifies.
      const bool verified_against_unverified = file.status == FileStatus::Ok &&
                                               other.status != FileStatus::Ok &&
                                               other.format != file.format;
      if (!AsRecorded(file, heard) && AsRecorded(other, heard) && Sound(other) &&
          !verified_against_unverified &&
          (BeginsInside(file, other) || BeginsInside(other, file))) {
        reasons[i] = HowRead(file) + " over the " + Describe(other) + ", read whole as recorded";
        continue;
      }
      if (impossible[j]) continue;
      if (!BeginsInside(file, other) ||
          (!AsRecorded(other, heard) && AsRecorded(file, heard) && Sound(file))) {
        continue;
      }
      if (BeginsInside(other, file)) {
        // Two formats read the same stretch: the better reading is the file.
        if (Merit(other) > Merit(file)) {
          reasons[i] = "lies on the same stretch as the " + Describe(other);
        }
      } else if (file.status != FileStatus::Ok && !Misheard(other, heard)) {
        // Bytes that passed their checksum were on the tape, wherever the other claim
        // was placed; and a claim misheard as recorded has no place of its own to be inside.
        reasons[i] = "begins inside the " + Describe(other);
      }
    }
  }

  std::vector<FoundFile> kept;
  std::vector<Misdetection> rejected;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (reasons[i]) {
      rejected.push_back({std::move(files[i]), std::move(*reasons[i])});
    } else {
      kept.push_back(std::move(files[i]));
    }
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
  SortInTapeOrder(kept);
  files = std::move(kept);
  return rejected;
}

}  // namespace nastro::core
