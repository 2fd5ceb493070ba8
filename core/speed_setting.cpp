/*
 * Parses the speed the user asks for: the word auto, or one finite number within range; anything
 * else gives nullopt.
 */
#include "speed_setting.h"

#include <charconv>
#include <cmath>

namespace nastro::core {

std::optional<SpeedSetting> ParseSpeed(std::string_view text) {
  if (text == "auto") return SpeedSetting{true, 1.0};
  double factor = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
  // Trailing text such as "1.5x" leaves end short of the text's end, so it fails.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(factor) ||
      factor < k_min_speed || factor > k_max_speed) {
    return std::nullopt;
  }
  return SpeedSetting{false, factor};
}

}  // namespace nastro::core
