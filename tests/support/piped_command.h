// Runs the built nastro command with its standard input and output on pipes the test
// holds, so that a test can feed a tape bit by bit and read what the command says while
// the input is still open.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nastro::test {

class PipedCommand {
 public:
  // Starts `command args...` in `cwd`; its standard error goes to `cwd`.stderr.
  PipedCommand(const std::filesystem::path& command, const std::vector<std::string>& args,
               const std::filesystem::path& cwd) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{command.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err_file = cwd.string() + ".stderr";
    m_child = fork();
    if (m_child == 0) {
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (chdir(cwd.c_str()) != 0 || err < 0) _exit(127);
      unsetenv("NASTRO_PLUGIN_PATH");
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    // A command that stopped reading must fail the test, not kill it.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~PipedCommand() {
    CloseInput();
    if (m_out >= 0) close(m_out);
    if (m_child > 0 && !m_code) {
      kill(m_child, SIGKILL);
      waitpid(m_child, nullptr, 0);
    }
  }
  PipedCommand(const PipedCommand&) = delete;
  PipedCommand& operator=(const PipedCommand&) = delete;

  [[nodiscard]] bool started() const { return m_child > 0; }

  // False when the command stopped reading.
  bool Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = write(m_in, bytes.data(), bytes.size());
      if (wrote <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return true;
  }
  void CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  void Signal(int signal) const { kill(m_child, signal); }

  // The next whole line of standard output, waiting for it up to `patience`; nullopt when
  // none comes by then or the output ended.
  std::optional<std::string> NextLine(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || m_out_ended) return std::nullopt;
      pollfd waiting{m_out, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(m_out, buffer, sizeof buffer);
      if (got <= 0) {
        m_out_ended = true;
        continue;
      }
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Waits for the command to end, up to `patience`; its exit code, 128 + the signal that
  // ended it, or nullopt when it is still running.
  std::optional<int> Wait(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!m_code && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(m_child, &status, WNOHANG) == m_child) {
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      usleep(20000);
    }
    return m_code;
  }

 private:
  pid_t m_child = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_pending;
  bool m_out_ended = false;
  std::optional<int> m_code;
};

}  // namespace nastro::test
