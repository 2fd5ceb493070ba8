/*
 * Keeps the three standard descriptors occupied and standard output fully buffered when it is not
 * a terminal. It also turns a lost write to standard output into one message on standard error.
 * g_reported is the only state kept between calls and limits that message to one per process.
 */
#include "standard_output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace nastro::cli {
namespace {

bool g_reported = false;
constexpr std::size_t k_output_buffer = std::size_t{1} << 16;

}  // namespace

void GuardStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // Skips a descriptor that is open, or whose check failed for a reason other than EBADF.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free number, which is fd itself when the lower descriptors are
    // taken. Otherwise dup2 moves the descriptor onto fd.
    const int taken = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (taken >= 0 && taken != fd) {
      dup2(taken, fd);
      close(taken);
    }
  }
  // A terminal keeps its default buffering, so output appears as it is written.
  if (isatty(STDOUT_FILENO) == 0) {
    // A static buffer: the stream outlives every object with a destructor.
    static std::array<char, k_output_buffer> buffer;
    std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
  }
}

int StandardOutputLoss() {
  // errno is cleared so that a stale value is not taken for the cause. A failure that sets none is
  // reported as EIO.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

void ReportLostStandardOutput(int error, std::string_view consequence) {
  if (g_reported) return;
  g_reported = true;
  const std::string reason = std::generic_category().message(error);
  if (consequence.empty()) {
    fmt::print(stderr, "nastro: standard output: {}\n", reason);
  } else {
    fmt::print(stderr, "nastro: standard output: {}; {}\n", reason, consequence);
  }
}

}  // namespace nastro::cli
