// Standard output carries what a command was asked for (a report, a listing, the help), so
// output that never reaches it, to a full disk or a closed descriptor, fails the command.
#pragma once

#include <string_view>

namespace nastro::cli {

// Run first thing. A standard descriptor the command was started without is taken by
// /dev/null opened the wrong way round, so that using it fails, and is reported, instead
// of the first file the command opens getting its number and the report written into
// that file. Standard output that is not a terminal gets a buffer large enough that a
// loss shows at the final flush with its real cause.
void GuardStandardDescriptors();

// Flushes standard output: 0 when everything written so far reached it, otherwise the
// errno of the loss (EIO where the stream does not tell).
int StandardOutputLoss();

// "nastro: standard output: REASON[; CONSEQUENCE]" on standard error, once per process:
// later calls say nothing.
void ReportLostStandardOutput(int error, std::string_view consequence = {});

}  // namespace nastro::cli
