#include "cloud/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "cloud/worker_pool.h"

namespace lark::cloud {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

// Closes connections whose request head or body is late. The event loop only knows idle
// time-outs, and a client that sends one byte a second is never idle; so a watchdog shuts the
// socket down, and the event loop then sees it end and closes the connection itself. Entries are
// removed when the library reports a connection closed, which it does before it closes the socket,
// so a descriptor is never shut down after its number was given to another connection.
class Deadlines {
 public:
  Deadlines() : thread_([this] { watch(); }) {}
  ~Deadlines() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void add(MHD_Connection* c, int fd, Clock::time_point due) {
    std::lock_guard lock(mutex_);
    entries_[c] = Entry{fd, due};
  }
  void set(MHD_Connection* c, Clock::time_point due) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(c);
    if (it != entries_.end()) it->second.due = due;
  }
  void remove(MHD_Connection* c) {
    std::lock_guard lock(mutex_);
    entries_.erase(c);
  }

 private:
  struct Entry {
    int fd;
    Clock::time_point due;
  };

  void watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      auto now = Clock::now();
      for (auto& [c, e] : entries_) {
        if (e.due > now) continue;
        shutdown(e.fd, SHUT_RDWR);
        e.due = kNever;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Entry> entries_;
  std::thread thread_;
};

// One request on a connection, from its head to the end of its answer.
struct Exchange {
  enum class Stage { kBody, kWorking } stage = Stage::kBody;
  HttpRequest request;
  int route = -1;
  Lane lane = Lane::kQuick;
  bool too_large = false;
  std::optional<HttpResponse> answer;  // set by the worker before it resumes the connection
};

struct HeaderScan {
  int lengths = 0;
  bool lengths_differ = false;
  std::string length;
  bool transfer_encoding = false;
};

MHD_Result scan_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* scan = static_cast<HeaderScan*>(cls);
  if (strcasecmp(key, "Content-Length") == 0) {
    std::string v = value ? value : "";
    if (scan->lengths > 0 && v != scan->length) scan->lengths_differ = true;
    scan->length = v;
    ++scan->lengths;
  } else if (strcasecmp(key, "Transfer-Encoding") == 0) {
    scan->transfer_encoding = true;
  }
  return MHD_YES;
}

MHD_Result collect_param(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(cls)->params.emplace(key ? key : "", value ? value : "");
  return MHD_YES;
}

std::optional<std::size_t> parse_length(const std::string& text) {
  std::size_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string client_address(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (info->client_addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, text, sizeof text);
  else if (info->client_addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, text, sizeof text);
  return text;
}

// Queues `answer`; with `close`, the connection ends after it (a body was left unread, or the
// request's framing cannot be trusted).
MHD_Result send_answer(MHD_Connection* c, const HttpResponse& answer, bool close) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", "application/json; charset=utf-8");
  for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  if (close) MHD_add_response_header(response, "Connection", "close");
  MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  HttpServerOptions options;
  int listen_fd = -1;
  int port = 0;
  MHD_Daemon* daemon = nullptr;
  Deadlines deadlines;
  WorkerPool quick;
  WorkerPool password;

  Impl(const Router& r, const HttpServerOptions& o)
      : router(r),
        options(o),
        quick(o.quick_threads, o.max_queued),
        password(o.password_threads, o.max_queued) {}

  ~Impl() {
    if (listen_fd >= 0 && !daemon) close(listen_fd);
  }

  MHD_Result on_head(MHD_Connection* c, const char* url, const char* method, void** slot) {
    auto* ex = new Exchange;
    *slot = ex;
    HttpRequest& req = ex->request;
    req.method = method;
    req.path = url;
    req.client_address = client_address(c);
    if (const char* auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization")) {
      req.authorization = auth;
      req.has_authorization = true;
    }
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect_param, &req);

    // A request whose end cannot be told for sure is refused, and its connection closed: reading
    // on could take a smuggled second request for part of this one's body.
    HeaderScan scan;
    MHD_get_connection_values(c, MHD_HEADER_KIND, scan_header, &scan);
    std::optional<std::size_t> declared;
    if (scan.lengths > 0) declared = parse_length(scan.length);
    if (scan.lengths_differ || (scan.lengths > 0 && !declared) || (scan.lengths > 0 && scan.transfer_encoding))
      return send_answer(c, refusal(400, default_detail(400, req.method, req.path)), true);
    bool body_pending = scan.transfer_encoding || (declared && *declared > 0);

    Router::Admission admission = router.admit(req, body_pending, declared);
    if (admission.refusal) {
      // With a body on its way the answer goes now and the connection ends after it; without one,
      // it goes on the next call, once the library has the request whole, and the connection
      // stays open for the requests behind it.
      if (body_pending) return send_answer(c, *admission.refusal, true);
      ex->stage = Exchange::Stage::kWorking;
      ex->answer = std::move(admission.refusal);
      return MHD_YES;
    }
    ex->route = admission.route;
    ex->lane = admission.lane;
    if (body_pending) deadlines.set(c, Clock::now() + options.body_timeout);
    return MHD_YES;
  }

  MHD_Result on_body(MHD_Connection* c, Exchange* ex, const char* data, std::size_t* size) {
    if (*size > 0) {
      // A chunked body past the limit: what follows is dropped as it arrives (the body deadline
      // bounds how long that may take), and 413 answers once it ends. The library cannot answer
      // in the middle of a body.
      if (!ex->too_large && ex->request.body.size() + *size > kMaxBodyBytes) {
        ex->too_large = true;
        std::string().swap(ex->request.body);
      }
      if (!ex->too_large) ex->request.body.append(data, *size);
      *size = 0;
      return MHD_YES;
    }
    if (ex->too_large)
      return send_answer(c, refusal(413, default_detail(413, ex->request.method, ex->request.path)), true);
    // The whole request is here: hand it to a worker, and pause the connection meanwhile.
    deadlines.set(c, kNever);
    ex->stage = Exchange::Stage::kWorking;
    MHD_suspend_connection(c);
    WorkerPool& pool = ex->lane == Lane::kPassword ? password : quick;
    bool queued = pool.submit([this, c, ex](bool cancelled) {
      // A request still waiting when the service stops is answered "busy" rather than run.
      ex->answer = cancelled ? refusal(503, default_detail(503, ex->request.method, ex->request.path))
                             : router.run(ex->route, ex->request);
      MHD_resume_connection(c);
    });
    if (!queued) {
      ex->answer = refusal(503, default_detail(503, ex->request.method, ex->request.path));
      MHD_resume_connection(c);
    }
    return MHD_YES;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                               const char* upload, std::size_t* upload_size, void** slot) {
    auto* self = static_cast<Impl*>(cls);
    auto* ex = static_cast<Exchange*>(*slot);
    if (!ex) return self->on_head(c, url, method, slot);
    if (ex->stage == Exchange::Stage::kBody) return self->on_body(c, ex, upload, upload_size);
    if (ex->answer) return send_answer(c, *ex->answer, false);
    return MHD_YES;
  }

  static void on_completed(void* cls, MHD_Connection* c, void** slot, MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    delete static_cast<Exchange*>(*slot);
    *slot = nullptr;
    // The next request's head has its own deadline, which also ends an idle kept-alive connection.
    self->deadlines.set(c, Clock::now() + self->options.head_timeout);
  }

  static void on_connection(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info) self->deadlines.add(c, info->connect_fd, Clock::now() + self->options.head_timeout);
    } else {
      self->deadlines.remove(c);
    }
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::port() const { return impl_->port; }

Result<std::unique_ptr<HttpServer>> HttpServer::start(const Router& router, const HttpServerOptions& options) {
  auto impl = std::make_unique<Impl>(router, options);

  // The listening socket is made here so that a taken port is an error: the library would also
  // set SO_REUSEPORT, which lets a second instance take half of the connections silently.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  impl->listen_fd = fd;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 511) != 0)
    return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port));
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port = ntohs(addr.sin_port);

  bool tls = !options.tls_cert_pem.empty();
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (tls) flags |= MHD_USE_TLS;
  const unsigned idle_seconds = static_cast<unsigned>(options.head_timeout.count());
  MHD_OptionItem tls_options[] = {
      {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(options.tls_key_pem.c_str())},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options.tls_cert_pem.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  impl->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::on_request, impl.get(),
      MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_THREAD_POOL_SIZE, 2u,
      MHD_OPTION_CONNECTION_LIMIT, options.max_connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.connections_per_address,
      // Idle connections (a reader that stops reading its answer) end after this as well.
      MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, impl.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, impl.get(),
      MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
      MHD_OPTION_ARRAY, tls_options,
      MHD_OPTION_END);
  if (!impl->daemon)
    return fail(tls ? "cannot use the TLS certificate or key" : "cannot start the HTTP server");
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::stop() {
  if (!impl_ || !impl_->daemon) return;
  // The workers finish what they run and answer what waits, resuming those connections; then the
  // loop can stop.
  // No new connections from here on; the listening socket is handed back to be closed here.
  int listening = MHD_quiesce_daemon(impl_->daemon);
  impl_->quick.stop();
  impl_->password.stop();
  MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
  if (listening >= 0) close(listening);
  impl_->listen_fd = -1;
}

}  // namespace lark::cloud
