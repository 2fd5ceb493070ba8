/*
 * Finds a format's row in the registry and lets its append function add each program, in turn, to
 * one PulseTrain. A gap goes before every file but the first. The host-unit versions convert the
 * resulting PAL cycle counts pulse by pulse.
 */
#include "tape_encoder.h"

#include <string>

#include "format_registry.h"
#include "pulse_units.h"

namespace nastro::encode {

std::vector<uint32_t> EncodeTape(std::string_view format, std::span<const Program> programs) {
  if (const FormatInfo* info = FindFormatByName(format)) {
    PulseTrain tape;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      // There is no gap before the first file or after the last.
      if (i != 0) tape.Gap(k_gap_between_files_seconds);
      info->append(tape, programs[i]);
    }
    return tape.Take();
  }
  throw EncodeError("unknown format '" + std::string(format) + "'");
}

std::vector<int32_t> EncodeTapeAsHostUnits(std::string_view format,
                                           std::span<const Program> programs) {
  return CyclesToHostUnits(EncodeTape(format, programs));
}

std::vector<int32_t> CyclesToHostUnits(std::span<const uint32_t> cycles) {
  std::vector<int32_t> units;
  units.reserve(cycles.size());
  // The nastro:: qualifier picks the per-pulse overload, not this function of the same name.
  for (uint32_t length : cycles) units.push_back(nastro::CyclesToHostUnits(length, k_clock_pal));
  return units;
}

}  // namespace nastro::encode
