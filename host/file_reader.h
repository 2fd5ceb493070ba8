// Sequential byte reads from a file through a fixed buffer, so that a tape of any length
// is read with constant memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nastro {

class FileReader {
 public:
  // Throws TapeError naming the file when it cannot be opened.
  explicit FileReader(const std::filesystem::path& path, std::size_t buffer_size = 1 << 16);
  // Bytes that arrive as they come (a pipe): `read` fills what it can of its span and
  // returns how much, 0 at the end. `path` names them in messages.
  using ReadFunction = std::function<std::size_t(std::span<uint8_t>)>;
  FileReader(ReadFunction read, std::filesystem::path path, std::size_t buffer_size = 1 << 16);

  // The next byte, or -1 at the end of the file. Throws TapeError on a read error.
  int Next() {
    if (m_next == m_filled && !Refill()) return -1;
    return m_buffer[m_next++];
  }
  // The bytes buffered and not yet read, refilling first when none are; empty at the end
  // of the file. Read them in place, then Consume what was used. Throws TapeError.
  std::span<const uint8_t> Buffered() {
    if (m_next == m_filled && !Refill()) return {};
    return std::span(m_buffer).subspan(m_next, m_filled - m_next);
  }
  void Consume(std::size_t bytes) { m_next += bytes; }
  // Reads up to size bytes; returns how many were read.
  std::size_t ReadSome(uint8_t* out, std::size_t size);
  void Skip(std::size_t bytes);
  // Whether bytes are buffered, so that the next read does not wait for more.
  [[nodiscard]] bool HasBuffered() const { return m_next < m_filled; }

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  bool Refill();

  std::filesystem::path m_path;
  std::unique_ptr<std::FILE, Closer> m_file;
  ReadFunction m_read;  // in place of m_file
  std::vector<uint8_t> m_buffer;
  std::size_t m_next = 0;
  std::size_t m_filled = 0;
};

// "<file>: <problem>", the shape of every tape error.
std::string FileMessage(const std::filesystem::path& path, const std::string& problem);

}  // namespace nastro
