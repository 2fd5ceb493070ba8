#include "web_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "connection_server.h"
#include "run_settings.h"
#include "tape_report.h"
#include "upload_budget.h"
#include "web_assets.h"

namespace nastro::serve {
namespace {

// Each open event stream holds a thread for as long as its run works, each upload one
// until its last byte (or its deadline), and the page's other requests need threads
// besides: enough that clients trickling in cannot starve the rest.
constexpr std::size_t k_http_threads = 128;
// The wait for any one read or write; the request as a whole has its own deadline.
constexpr auto k_io_timeout = std::chrono::seconds(5);
constexpr auto k_event_wait = std::chrono::milliseconds(500);
constexpr auto k_keepalive_every = std::chrono::seconds(15);
constexpr std::size_t k_max_field_bytes = 256;  // "formats", "speed" and "channel"
constexpr std::size_t k_max_label_bytes = 200;
constexpr int k_created = 201;
constexpr int k_accepted = 202;
constexpr int k_bad_request = 400;
constexpr int k_forbidden = 403;
constexpr int k_not_found = 404;
constexpr int k_payload_too_large = 413;
constexpr int k_unavailable = 503;

const char* const k_run_path = R"(/api/runs/([0-9a-f]{32}))";

void SendText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A refused request's body may still be on its way; the connection is not reused.
void Refuse(httplib::Response& res, int status, const std::string& text) {
  SendText(res, status, text);
  res.set_header("Connection", "close");
}

// The browser's file name as a label: shown, never opened. Control bytes go; length is cut.
std::string LabelFor(const std::string& filename, std::size_t number) {
  std::string label;
  for (const char c : filename) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) label += c;
  }
  if (label.size() > k_max_label_bytes) label.resize(k_max_label_bytes);
  return label.empty() ? "tape " + std::to_string(number) : label;
}

std::optional<std::size_t> ParseIndex(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The name as a header's quoted string can hold it: download names never hold '"' or '\\'
// (output_names.h), but a tape's file name may hold letters beyond ASCII, which go in a
// filename* parameter of their own (RFC 6266), with '_' for them in the plain one.
std::string ContentDisposition(const std::string& name) {
  std::string plain;
  std::string encoded;
  bool ascii = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool printable = byte >= 0x20 && byte < 0x7F;
    ascii = ascii && printable;
    plain += printable ? c : '_';
    if (std::isalnum(byte) != 0 ||
        std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      constexpr std::string_view k_hex = "0123456789ABCDEF";
      encoded += '%';
      encoded += k_hex[byte >> 4U];
      encoded += k_hex[byte & 0x0FU];
    }
  }
  std::string header = "attachment; filename=\"" + plain + "\"";
  if (!ascii) header += "; filename*=UTF-8''" + encoded;
  return header;
}

void SendDownload(httplib::Response& res, const Download& download, const char* type) {
  res.set_header("Content-Disposition", ContentDisposition(download.name));
  res.set_content(download.bytes, type);
}

}  // namespace

struct WebServer::Impl {
  Impl(std::filesystem::path root, std::vector<core::PluginChoice> found, ServerLimits chosen)
      : plugin_root(std::move(root)),
        plugins(std::move(found)),
        limits(chosen),
        runs(chosen.runs),
        uploads(chosen.max_upload_bytes),
        server(chosen.request_deadline) {}

  void Routes();
  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) const;
  void CreateRun(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader);
  void StreamEvents(const httplib::Request& req, httplib::Response& res);

  std::filesystem::path plugin_root;
  std::vector<core::PluginChoice> plugins;
  ServerLimits limits;
  std::mutex shared_plugins;  // outlives the runs that take turns on it
  RunRegistry runs;
  UploadBudget uploads;
  std::atomic<std::size_t> arriving{0};  // uploads whose bodies are on their way
  std::atomic<bool> stopping{false};
  std::atomic<bool> listening{false};
  std::atomic<int> port{0};
  ConnectionServer server;
};

httplib::Server::HandlerResponse WebServer::Impl::Guard(const httplib::Request& req,
                                                        httplib::Response& res) const {
  const std::string host = req.get_header_value("Host");
  if (const auto refused = CheckHost(host, port.load())) {
    Refuse(res, k_forbidden, *refused);
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    if (const auto refused = CheckOrigin(req.get_header_value("Origin"), host, port.load())) {
      Refuse(res, k_forbidden, *refused);
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void WebServer::Impl::CreateRun(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) {
    Refuse(res, k_bad_request, "send the tapes as multipart/form-data");
    return;
  }
  try {
    runs.CheckRoom();
  } catch (const RegistryFull& full) {
    Refuse(res, k_unavailable, full.what());
    return;
  }
  if (arriving.fetch_add(1) >= limits.max_arriving_uploads) {
    arriving.fetch_sub(1);
    Refuse(res, k_unavailable,
           "busy: " + std::to_string(limits.max_arriving_uploads) +
               " uploads are arriving; send again when they are in");
    return;
  }
  struct Arrived {
    std::atomic<std::size_t>& count;
    ~Arrived() { count.fetch_sub(1); }
  } arrived{arriving};
  // The upload counts against the memory for uploads from its first byte, as announced,
  // and as it grows past that.
  const auto busy = [this] {
    return "busy: the uploads in hand take " + std::to_string(uploads.in_use() / 1024) +
           " KB of the " + std::to_string(limits.max_upload_bytes / 1024) +
           " KB this server holds at once; send again when a run has finished";
  };
  auto hold = std::make_shared<UploadBudget::Hold>(uploads);
  const std::size_t announced = ParseIndex(req.get_header_value("Content-Length")).value_or(0);
  // One too large for the limit on its own is refused as such below, once it is read.
  if (announced <= limits.max_upload_bytes && !hold->GrowTo(announced)) {
    Refuse(res, k_unavailable, busy());
    return;
  }
  bool over_budget = false;

  // The form's parts, as they stream in: the settings, then the tapes.
  std::string formats;
  std::string speed;
  std::string channel;
  std::vector<UploadedTape> tapes;
  std::string* field = nullptr;
  std::vector<uint8_t>* tape = nullptr;
  std::optional<std::string> problem;
  std::size_t received = 0;
  const std::size_t expected = ParseIndex(req.get_header_value("Content-Length")).value_or(0);
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        field = nullptr;
        tape = nullptr;
        if (part.name == "tape") {
          if (tapes.size() == limits.max_tapes_per_upload) {
            problem = "at most " + std::to_string(limits.max_tapes_per_upload) +
                      " tapes can be sent at once";
            return false;
          }
          tapes.push_back({LabelFor(part.filename, tapes.size() + 1), {}});
          tape = &tapes.back().bytes;
          // Room for the rest of the body: address space only, so that a large tape is
          // not copied again and again as it grows; the pages are taken as they fill.
          tape->reserve(std::min(expected - std::min(expected, received), limits.max_upload_bytes));
        } else if (part.name == "formats") {
          field = &formats;
        } else if (part.name == "speed") {
          field = &speed;
        } else if (part.name == "channel") {
          field = &channel;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        received += length;
        if (received > limits.max_upload_bytes) return false;
        if (!hold->GrowTo(received)) {
          over_budget = true;
          return false;
        }
        if (tape != nullptr) {
          const std::size_t size = tape->size();
          tape->resize(size + length);
          std::memcpy(tape->data() + size, data, length);
        } else if (field != nullptr) {
          if (field->size() + length > k_max_field_bytes) {
            problem = "a setting is too long";
            return false;
          }
          field->append(data, length);
        }
        return true;
      });
  // An upload over the cap is read to its end and dropped (the reader does so), so that
  // the browser gets to read the answer instead of a reset connection.
  if (received > limits.max_upload_bytes || res.status == k_payload_too_large) {
    const std::size_t size =
        std::max({received, ParseIndex(req.get_header_value("Content-Length")).value_or(0),
                  limits.max_upload_bytes + 1});
    Refuse(res, k_payload_too_large,
           CheckUploadSize(size, limits.max_upload_bytes).value_or("refused: too large"));
    return;
  }
  if (over_budget) {
    Refuse(res, k_unavailable, busy());
    return;
  }
  if (problem || !read) {
    Refuse(res, k_bad_request, problem.value_or("the upload was cut short or malformed"));
    return;
  }
  if (tapes.empty()) {
    Refuse(res, k_bad_request, "no tapes in the upload");
    return;
  }
  try {
    RunSettings settings = ParseRunSettings(formats, speed, plugins, channel);
    Json labels = Json::array();
    for (const UploadedTape& uploaded : tapes) labels.push_back(uploaded.label);
    const std::string id = RunRegistry::NewId();
    auto run = std::make_shared<ServeRun>(id, plugin_root, std::move(settings), std::move(tapes),
                                          shared_plugins);
    run->HoldWhileWorking(std::move(hold));
    runs.Add(std::move(run));
    res.status = k_created;
    res.set_content(Dump({{"id", id}, {"tapes", labels}}), "application/json");
  } catch (const SettingsError& error) {
    SendText(res, k_bad_request, error.what());
  } catch (const RegistryFull& full) {
    SendText(res, k_unavailable, full.what());
  }
}

void WebServer::Impl::StreamEvents(const httplib::Request& req, httplib::Response& res) {
  const std::shared_ptr<ServeRun> run = runs.Find(req.matches[1]);
  if (!run) {
    SendText(res, k_not_found, "no such run (it may have expired)");
    return;
  }
  // The stream lasts as long as the run works; a client that stops reading still meets
  // the write timeout.
  ConnectionServer::LiftDeadline();
  struct Cursor {
    std::size_t next = 0;
    uint64_t progress = 0;
    std::chrono::steady_clock::time_point last_sent = std::chrono::steady_clock::now();
  };
  auto cursor = std::make_shared<Cursor>();
  // EventSource sends the last id it had when it reconnects: go on from there.
  if (const auto last = ParseIndex(req.get_header_value("Last-Event-ID"))) cursor->next = *last;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider("text/event-stream", [this, run, cursor](
                                                            std::size_t, httplib::DataSink& sink) {
    if (stopping.load()) {
      sink.done();
      return true;
    }
    const EventLog::Batch batch = run->events().Read(cursor->next, cursor->progress, k_event_wait);
    cursor->next = batch.next;
    cursor->progress = batch.progress;
    const auto now = std::chrono::steady_clock::now();
    std::string text = batch.text;
    if (text.empty() && now - cursor->last_sent > k_keepalive_every) text = ": still here\n\n";
    if (!text.empty()) {
      if (!sink.write(text.data(), text.size())) return false;
      cursor->last_sent = now;
    }
    if (batch.ended) sink.done();
    return true;
  });
}

void WebServer::Impl::Routes() {
  server.new_task_queue = [] { return new httplib::ThreadPool(k_http_threads); };
  server.set_payload_max_length(limits.max_upload_bytes);
  server.set_read_timeout(k_io_timeout);
  server.set_write_timeout(k_io_timeout);
  // The library's default also sets SO_REUSEPORT, which would let a second server (ours or
  // another program's) listen on the same port and take a share of the page's requests.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
       "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'"},
  });
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == k_payload_too_large) {
      SendText(res, res.status, "refused: the upload is too large");
    } else if (res.status == k_not_found) {
      SendText(res, res.status, "not found");
    } else {
      SendText(res, res.status, "error " + std::to_string(res.status));
    }
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr& error) {
        std::string text = "unexpected error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& caught) {
          text = caught.what();
        } catch (...) {
        }
        SendText(res, 500, text);
      });

  for (const WebAsset& asset : WebAssets()) {
    server.Get(std::string(asset.path), [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content(asset.bytes.data(), asset.bytes.size(), std::string(asset.content_type));
    });
  }
  server.Get("/api/setup", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump({{"formats", FormatsJson(plugins)},
                          {"max_upload_bytes", limits.max_upload_bytes},
                          {"max_tapes", limits.max_tapes_per_upload},
                          {"min_speed", core::k_min_speed},
                          {"max_speed", core::k_max_speed},
                          {"statuses", StatusesJson()}}),
                    "application/json");
  });
  server.Post("/api/runs",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { CreateRun(req, res, reader); });
  server.Get(
      std::string(k_run_path) + "/events",
      [this](const httplib::Request& req, httplib::Response& res) { StreamEvents(req, res); });
  server.Post(std::string(k_run_path) + "/cancel",
              [this](const httplib::Request& req, httplib::Response& res) {
                const auto run = runs.Find(req.matches[1]);
                if (!run) return SendText(res, k_not_found, "no such run (it may have expired)");
                run->Cancel();
                SendText(res, k_accepted, "cancelling");
              });
  server.Get(std::string(k_run_path) + R"(/files/(\d{1,6}))",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto run = runs.Find(req.matches[1]);
               const auto index = ParseIndex(req.matches[2]);
               const auto program = run && index ? run->Program(*index) : std::nullopt;
               if (!program) return SendText(res, k_not_found, "no such file");
               SendDownload(res, *program, "application/octet-stream");
             });
  server.Get(std::string(k_run_path) + "/zip",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto run = runs.Find(req.matches[1]);
               const auto zip = run ? run->Zip() : std::nullopt;
               if (!zip) return SendText(res, k_not_found, "no files to download");
               SendDownload(res, *zip, "application/zip");
             });
}

WebServer::WebServer(std::filesystem::path plugin_root, std::vector<core::PluginChoice> plugins,
                     ServerLimits limits)
    : m_impl(std::make_unique<Impl>(std::move(plugin_root), std::move(plugins), limits)) {
  m_impl->Routes();
}

WebServer::~WebServer() {
  Stop();
}

int WebServer::Bind(int port) {
  constexpr const char* k_loopback = "127.0.0.1";
  int bound = -1;
  if (port == 0) {
    bound = m_impl->server.bind_to_any_port(k_loopback);
  } else if (m_impl->server.bind_to_port(k_loopback, port)) {
    bound = port;
  }
  if (bound <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             (port == 0 ? "" : " (is another program using that port?)"));
  }
  m_impl->port.store(bound);
  return bound;
}

bool WebServer::Listen() {
  m_impl->listening.store(true);
  const bool served = !m_impl->stopping.load() && m_impl->server.listen_after_bind();
  m_impl->listening.store(false);
  return served;
}

void WebServer::Stop() {
  m_impl->stopping.store(true);
  m_impl->runs.CancelAll();
  // The library's stop() only stops a server that has started running: a Listen() that has
  // begun but not yet got there is asked again until it returns.
  constexpr auto k_retry = std::chrono::milliseconds(5);
  while (m_impl->listening.load()) {
    m_impl->server.stop();
    // The library's stop() waits for every connection's thread: clients that keep one
    // open (a trickling upload, an event stream) are cut off rather than waited for.
    m_impl->server.CloseConnections();
    std::this_thread::sleep_for(k_retry);
  }
}

}  // namespace nastro::serve
