// The exit codes of every nastro subcommand, as the manual page documents them. When a run
// meets several outcomes, the command picks the most telling one.
#pragma once

namespace nastro::cli {

// Everything asked for was done: every file found is ok, the tape or program was written.
inline constexpr int k_exit_ok = 0;
// Some file found on a tape is damaged; what could be read was still written.
inline constexpr int k_exit_damaged = 1;
// Bad usage, or an input that cannot be read or an output that cannot be written.
inline constexpr int k_exit_bad_input = 2;
// A tape was read to its end and held no file.
inline constexpr int k_exit_nothing_found = 3;
// Ctrl-C cut the run short: 128 + SIGINT, as shells report it.
inline constexpr int k_exit_interrupted = 130;

}  // namespace nastro::cli
