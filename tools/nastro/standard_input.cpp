/*
 * Provides a tape on standard input either as a live stream read as it arrives or as all its bytes
 * at once. Both paths refuse a terminal first, so nothing sits waiting for typed input.
 */
#include "standard_input.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "live_tape.h"
#include "startup.h"

namespace nastro::cli {

namespace {

void RefuseTerminal() {
  // Only a definite yes refuses; when isatty fails the input is read anyway.
  if (isatty(STDIN_FILENO) == 1) {
    throw std::runtime_error(std::string(k_standard_input_label) +
                             ": is a terminal; pipe a tape in, e.g. `... | nastro extract -`");
  }
}

}  // namespace

core::TapeInput StandardInputTape() {
  RefuseTerminal();
  auto stream = std::make_shared<InputStream>(STDIN_FILENO, k_standard_input_label);
  return core::TapeInput::Live(std::make_shared<StreamInput>(std::move(stream)),
                               k_standard_input_label);
}

std::vector<uint8_t> ReadStandardInput() {
  RefuseTerminal();
  std::vector<uint8_t> bytes;
  // Reads in 64 KiB steps, growing the buffer ahead of each read and trimming it to what arrived.
  constexpr std::size_t k_chunk = std::size_t{1} << 16;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + k_chunk);
    const ssize_t got = read(STDIN_FILENO, bytes.data() + used, k_chunk);
    // A read cut short by a signal is retried unless a stop signal was received. In that case the
    // EINTR goes on to the throw below.
    if (got < 0 && errno == EINTR && !InterruptSignalled()) {
      bytes.resize(used);
      continue;
    }
    if (got < 0) {
      throw std::runtime_error(std::string(k_standard_input_label) +
                               ": cannot read: " + std::generic_category().message(errno));
    }
    bytes.resize(used + static_cast<std::size_t>(got));
    // A read of 0 bytes is end of input; empty input returns an empty vector.
    if (got == 0) return bytes;
  }
}

}  // namespace nastro::cli
