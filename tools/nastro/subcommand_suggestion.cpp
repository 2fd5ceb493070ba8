#include "subcommand_suggestion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace nastro::cli {
namespace {

char Lower(char letter) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

// Edits (a letter left out, added, changed, or two neighbours swapped) between a and b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> cost(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) cost[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) cost[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      cost[i][j] = std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1, cost[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        cost[i][j] = std::min(cost[i][j], cost[i - 2][j - 2] + 1);
      }
    }
  }
  return cost[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> NearestName(std::string_view word, std::span<const std::string> names) {
  // Short words are a slip away from too much: one edit for them, two for longer ones.
  const std::size_t allowed = word.size() <= 4 ? 1 : 2;
  std::optional<std::string> nearest;
  std::size_t best = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string NotASubcommandMessage(std::string_view word, std::span<const std::string> names) {
  // No subcommand has a dot or a slash: such a word is a file, most likely a tape.
  if (word.find_first_of("./") != std::string_view::npos) {
    return fmt::format("{} is not a subcommand; to decode a tape: nastro extract {}", word, word);
  }
  if (const std::optional<std::string> nearest = NearestName(word, names)) {
    return fmt::format("{} is not a subcommand; did you mean {}?", word, *nearest);
  }
  return fmt::format("{} is not a subcommand", word);
}

}  // namespace nastro::cli
