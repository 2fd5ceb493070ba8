/*
 * Goes through one tape's files and marks Unverified each ok file whose pulses hold a long enough
 * run of guessed pulses, unless its format, found in the registry by name, checks each byte. A
 * format the registry does not know is still checked. One warning is returned per marked file.
 */
#include "guessed_pulses.h"

#include <cstdio>

#include "format_registry.h"
#include "output_names.h"

namespace nastro::core {

std::vector<std::string> DoubtGuessedFiles(std::vector<FoundFile>& files, const PulseStore& store,
                                           const std::string& label) {
  std::vector<std::string> warnings;
  for (FoundFile& file : files) {
    if (file.status != FileStatus::Ok) continue;
    const FormatInfo* format = FindFormatByName(file.format);
    if (format != nullptr && format->checks_each_byte) continue;
    const uint64_t guessed =
        store.LongestGuessedStretch(file.first_pulse, file.end_pulse, k_guessed_gap);
    if (guessed < k_guessed_run) continue;
    file.status = FileStatus::Unverified;
    // Example: 125.3 seconds gives minutes 2 and the text "2:05.3".
    const int minutes = static_cast<int>(file.position_seconds / 60.0);
    char where[32];
    std::snprintf(where, sizeof where, "%d:%04.1f", minutes,
                  file.position_seconds - 60.0 * static_cast<double>(minutes));
    warnings.push_back(label + ": " + file.format + " file \"" + TapeNameText(file.name) +
                       "\" at " + where + ": its checksum holds, but " + std::to_string(guessed) +
                       " pulses in a stretch were guessed below the hiss: unverified");
  }
  return warnings;
}

}  // namespace nastro::core
