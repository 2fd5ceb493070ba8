#include "connection_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nastro::serve {
namespace {

using Clock = std::chrono::steady_clock;

// One connection's socket as cpp-httplib reads and writes it, with a deadline for the
// request in hand.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, std::chrono::microseconds read_timeout,
                 std::chrono::microseconds write_timeout)
      : m_sock(sock), m_read_timeout(read_timeout), m_write_timeout(write_timeout) {}

  void Arm(std::optional<Clock::time_point> deadline) { m_deadline = deadline; }
  [[nodiscard]] bool HasBuffered() const { return m_begin < m_end; }
  // Whether an answer said "Connection: close" (a refusal whose body was left unread): the
  // rest of what the client sent is not a request. Seen in what is written, as the
  // library does not tell; a body that happens to hold the words only costs a reconnect.
  [[nodiscard]] bool closing() const { return m_closing; }

  [[nodiscard]] bool is_readable() const override {
    return HasBuffered() || Wait(POLLIN, m_read_timeout);
  }
  [[nodiscard]] bool is_writable() const override { return Wait(POLLOUT, m_write_timeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (!HasBuffered()) {
      if (!Wait(POLLIN, m_read_timeout)) return -1;
      const ssize_t got =
          Retrying([&] { return recv(m_sock, m_buffer.data(), m_buffer.size(), 0); });
      if (got <= 0) return got;
      m_begin = 0;
      m_end = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, count);
    m_begin += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (std::string_view(ptr, size).find("\r\nConnection: close\r\n") != std::string_view::npos) {
      m_closing = true;
    }
    if (!Wait(POLLOUT, m_write_timeout)) return -1;
    return Retrying([&] { return send(m_sock, ptr, size, MSG_NOSIGNAL); });
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(&getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(&getsockname, ip, port);
  }
  [[nodiscard]] socket_t socket() const override { return m_sock; }

  // Whether the socket is ready for `events` within `timeout` and before the deadline.
  [[nodiscard]] bool Wait(short events, std::chrono::microseconds timeout) const {
    auto limit = Clock::now() + timeout;
    if (m_deadline) limit = std::min(limit, *m_deadline);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{m_sock, events, 0};
      const int ready = poll(&entry, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

 private:
  template <class Call>
  static ssize_t Retrying(Call call) {
    for (;;) {
      const ssize_t done = call();
      if (done >= 0 || errno != EINTR) return done;
    }
  }

  using AddressOf = int (*)(int, sockaddr*, socklen_t*);
  void Address(AddressOf get, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (get(m_sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
      const auto* inet = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &inet->sin_addr, text.data(), text.size());
      port = ntohs(inet->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* inet6 = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &inet6->sin6_addr, text.data(), text.size());
      port = ntohs(inet6->sin6_port);
    }
    ip = text.data();
  }

  socket_t m_sock;
  std::chrono::microseconds m_read_timeout;
  std::chrono::microseconds m_write_timeout;
  std::optional<Clock::time_point> m_deadline;
  std::array<char, 4096> m_buffer{};
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_closing = false;
};

thread_local DeadlineStream* t_stream = nullptr;

std::chrono::microseconds Timeout(time_t seconds, time_t microseconds) {
  return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
}

}  // namespace

void ConnectionServer::LiftDeadline() {
  if (t_stream != nullptr) t_stream->Arm(std::nullopt);
}

void ConnectionServer::CloseConnections() {
  std::lock_guard lock(m_mutex);
  m_closing = true;
  for (const socket_t sock : m_open) shutdown(sock, SHUT_RDWR);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closing) shutdown(sock, SHUT_RDWR);
    m_open.insert(sock);
  }
  DeadlineStream stream(sock, Timeout(read_timeout_sec_, read_timeout_usec_),
                        Timeout(write_timeout_sec_, write_timeout_usec_));
  t_stream = &stream;
  bool answered = false;
  // Keep-alive: up to so many requests, each begun within the keep-alive timeout of the
  // last one's end.
  for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
    if (!stream.HasBuffered() &&
        !stream.Wait(POLLIN, std::chrono::seconds(keep_alive_timeout_sec_))) {
      break;
    }
    stream.Arm(Clock::now() + m_request_deadline);
    bool closed = false;
    answered = process_request(stream, left == 1, closed, [](httplib::Request& req) {
      // Several ranges of one body would each be sent whole in a multipart answer: a
      // request with many copies of "0-" gets the body as many times. One answer with the
      // whole body is what such a request gets instead.
      if (req.ranges.size() > 1) req.ranges.clear();
    });
    if (!answered || closed || stream.closing()) break;
  }
  t_stream = nullptr;
  {
    std::lock_guard lock(m_mutex);
    m_open.erase(sock);
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return answered;
}

}  // namespace nastro::serve
