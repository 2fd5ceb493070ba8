// Runs the built nastro command as a user would, in a folder of the test's choosing, and
// keeps what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace nastro::test {

struct CommandResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string text(size, '\0');
  std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
  return text;
}

// Environment variables for the command: name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where the command's standard output goes: kept for the test, a full disk, or nowhere.
enum class StandardOutput : uint8_t { Captured, Full, Closed };

// Runs `command args...` in `cwd` with stdin from `input` (/dev/null unless given); its
// output goes through files beside cwd, so a chatty command never blocks on a full pipe.
// NASTRO_PLUGIN_PATH is removed, so a developer's own setting never changes what a test
// sees, then `environment` is set.
inline CommandResult RunCommand(const std::filesystem::path& command,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const Environment& environment = {},
                                const std::filesystem::path& input = "/dev/null",
                                StandardOutput output = StandardOutput::Captured) {
  const std::filesystem::path out_file = cwd.string() + ".stdout";
  const std::filesystem::path err_file = cwd.string() + ".stderr";
  std::vector<std::string> words{command.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = output == StandardOutput::Full
                        ? open("/dev/full", O_WRONLY)
                        : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(cwd.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(127);
    unsetenv("NASTRO_PLUGIN_PATH");
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (output == StandardOutput::Closed) close(STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  CommandResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadWholeFile(out_file);
  result.err = ReadWholeFile(err_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return result;
}

}  // namespace nastro::test
