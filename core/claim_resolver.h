// Decides which of the files the passes claim are real, in one place.
//
// Several plug-ins read every stretch of the tape, and one format's data can look like
// another's sync. A claim is a misdetection only where the tape could not hold it (a
// header of a checksummed format announcing no bytes, an unverified one announcing far
// more than followed, a calibrated reading that ran through another block's leader to the
// end of the tape), or where it began inside another whole file's blocks: a plug-in
// reports a file found once it has read its header, and a real file does not begin in the
// middle of another. A damaged file next to a clean one is a damaged file. A calibrated
// pass never replaces, or competes with, a block read whole as recorded, verified or not,
// by a plug-in of the coding the stretch was read in: where the speed calibration read
// the stretch as another format's pulses at another speed, the plug-in that read it as
// recorded heard a foreign coding at the one speed that makes it look like its own (Com 64
// at 1.5x is Poke's pulse lengths), and its claim, unless verified, stands no higher than a
// calibrated one.
// Misdetections are not written; tools see them, with the reason, in the JSON output.
//
// A file's span runs from the leader of its first block to where its last byte was read;
// it begins after every file that ended before it was found.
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
#include "speed_calibration.h"

namespace nastro::core {

struct Misdetection {
  FoundFile file;      // its bytes may be set aside in the tape's spool: see bytes_read()
  std::string reason;  // "overlaps the verified com64 file "GAME" at 0:12.3"
};

// The files of one plug-in from its passes at several speeds, each file once: where two
// passes found the same stretch, the better status wins, the first pass on a tie, and a
// file read whole at one speed replaces every piece of it read at another.
// `heard` is what the calibration read each stretch as (ReadStretches); empty where the
// tape was not calibrated.
std::vector<FoundFile> MergeSpeedPasses(std::vector<std::vector<FoundFile>> passes,
                                        std::span<const StretchReading> heard = {});

// Sorts the tape's files into tape order and moves the misdetections out. The leaders
// (PulseStore::LeaderStarts) tell where blocks begin.
std::vector<Misdetection> ResolveClaims(std::vector<FoundFile>& files,
                                        std::span<const uint64_t> leader_starts = {},
                                        std::span<const StretchReading> heard = {});

}  // namespace nastro::core
