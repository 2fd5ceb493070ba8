// cpp-httplib's server with each connection under the server's own control: every request
// has a deadline for the whole of it (headers, body and answer), whatever pace the client
// keeps, and stopping the server ends every connection at once instead of waiting for the
// slowest client.
//
// The library bounds only the wait for each single read or write, so a client that sends
// a byte every few seconds could hold a thread for ever; and its stop() waits for every
// connection's thread. Here each connection runs through a stream of our own that gives
// up at the request's deadline, and the open connections are listed so that
// CloseConnections() can shut them down from any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace nastro::serve {

class ConnectionServer final : public httplib::Server {
 public:
  explicit ConnectionServer(std::chrono::milliseconds request_deadline)
      : m_request_deadline(request_deadline) {}

  // Shuts down every open connection, and every one accepted from now on.
  void CloseConnections();

  // For the request being answered on this thread: an answer that goes on as long as its
  // client listens (an event stream) is bound by the write timeout alone.
  static void LiftDeadline();

 private:
  bool process_and_close_socket(socket_t sock) override;

  const std::chrono::milliseconds m_request_deadline;
  std::mutex m_mutex;
  std::set<socket_t> m_open;
  bool m_closing = false;
};

}  // namespace nastro::serve
