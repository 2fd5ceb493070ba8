// Decides which of the files the passes claim are real.
//
// Several plug-ins read every stretch of the tape, and one format's data can look like
// another's sync. Where claims overlap on the tape, a file whose bytes were verified wins
// and the other claim is a misdetection. An unverified claim that the tape could not even
// hold (a header announcing far more bytes than followed) is one too. Misdetections are
// not written; tools see them in the JSON output.
//
// It also runs the same plug-in's passes at two speeds together (as recorded, and as the
// speed calibration suggests), keeping each file once, and names a chiocciola tape's
// standard-format loader as what it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scanner.h"

namespace nastro::core {

struct Misdetection {
  FoundFile file;      // its bytes may be set aside in the tape's spool: see bytes_read()
  std::string reason;  // "overlaps the verified com64 file "GAME" at 0:12.3"
};

// The files of one plug-in from its passes at several speeds, each file once: where two
// passes found the same stretch, the better status wins, the first pass on a tie, and a
// file read whole at one speed replaces every piece of it read at another.
std::vector<FoundFile> MergeSpeedPasses(std::vector<std::vector<FoundFile>> passes);

// Sorts the tape's files into tape order and moves the misdetections out. The leaders
// (PulseStore::LeaderStarts) tell where blocks begin.
std::vector<Misdetection> ResolveClaims(std::vector<FoundFile>& files,
                                        std::span<const uint64_t> leader_starts = {});

}  // namespace nastro::core
