// How fast the plug-ins hear a tape: as the user asks for it on every front end.
#pragma once

#include <optional>
#include <string_view>

namespace nastro::core {

// A fixed factor for every pulse, or automatic: every plug-in reads the tape as recorded
// and, where the tape's pulses suggest another speed for it, at that speed too; each file
// is kept once.
struct SpeedSetting {
  bool automatic = false;
  double factor = 1.0;
};
inline constexpr double k_min_speed = 0.2;
inline constexpr double k_max_speed = 5.0;

// "auto", or a number from k_min_speed to k_max_speed; nullopt for anything else.
std::optional<SpeedSetting> ParseSpeed(std::string_view text);

}  // namespace nastro::core
