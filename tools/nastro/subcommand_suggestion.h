// What a word that is no subcommand was most likely meant to be, for the one-line error
// that replaces a page of help.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nastro::cli {

// The name `word` is a typing slip away from (a letter or two left out, added, changed
// or swapped, in any case), if one is.
std::optional<std::string> NearestName(std::string_view word, std::span<const std::string> names);

// "frobnicate is not a subcommand", with the nearest name, or with the extract command
// that reads it when the word looks like a file.
std::string NotASubcommandMessage(std::string_view word, std::span<const std::string> names);

}  // namespace nastro::cli
