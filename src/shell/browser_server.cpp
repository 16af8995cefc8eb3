#include "shell/browser_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "command/dispatcher.h"
#include "shell/web_content.h"

namespace lark {
namespace {

using Clock = std::chrono::steady_clock;

// Idle event streams get a comment line this often, so that dead connections are noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often deadlines and keep-alives are looked at.
constexpr auto kHousekeeping = std::chrono::milliseconds(100);
// A connection with nothing moving for this long is closed by the event loop itself (a stream
// whose reader stopped reading, an answer nobody collects).
constexpr unsigned kIdleTimeoutSecs = 60;
// A stream's backlog keeps at most this much room between bursts.
constexpr size_t kKeptBacklog = 256 * 1024;
// Connections open at once; beyond it new ones are refused at accept.
constexpr unsigned kMaxConnections = 512;

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares in time independent of where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

// Every value of request header `name` (compared without regard to case), in arrival order.
std::vector<std::string> header_values(MHD_Connection* connection, const char* name) {
  struct Search {
    const char* name;
    std::vector<std::string> found;
  } search{name, {}};
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        auto* s = static_cast<Search*>(cls);
        if (strcasecmp(key, s->name) == 0) s->found.emplace_back(value ? value : "");
        return MHD_YES;
      },
      &search);
  return search.found;
}

// Queues an answer with `body`; the body is handed to the library without a copy.
// Whether the client takes Brotli: "br" among the codings of Accept-Encoding, unless given q=0.
bool accepts_brotli(const char* header_value) {
  const std::string header = header_value ? header_value : "";
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = std::min(header.find(',', start), header.size());
    std::string item = header.substr(start, end - start);
    std::erase_if(item, [](char ch) { return ch == ' ' || ch == '\t'; });
    start = end + 1;
    if (item == "br") return true;
    if (!item.starts_with("br;q=")) continue;
    if (std::strtod(item.c_str() + 5, nullptr) > 0) return true;
  }
  return false;
}

MHD_Result respond(MHD_Connection* connection, unsigned status, std::string body, const char* type,
                   std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, owned);
  if (!response) {
    delete owned;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  for (const auto& [name, value] : headers) MHD_add_response_header(response, name, value.c_str());
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result refuse(MHD_Connection* connection, unsigned status, const char* why) {
  return respond(connection, status, why, "text/plain; charset=utf-8");
}

// One event stream: the frames its reader has yet to receive. Guarded by EventStreams::mu_.
struct Stream {
  MHD_Connection* connection;  // null once the library is done with the stream
  int fd;
  std::string backlog;   // frames not yet handed to the library, from `sent` on
  size_t sent = 0;
  bool suspended = false;  // waiting for a frame; only this server resumes it
  enum class End { None, Closed, Dropped } end = End::None;
};

// The server's event sink: every event goes to every open event stream, in emission order. Each
// stream holds its own bounded backlog, so that one slow reader costs the others nothing.
//
// Lock order: mu_, then the library's own locks (suspending inside the content reader). A
// suspended connection is never processed or freed by the library until resumed, and only the
// code that clears `suspended` under mu_ resumes it, so resuming happens outside mu_.
class EventStreams final : public EventSink {
 public:
  EventStreams(size_t max_streams, size_t backlog) : max_streams_(max_streams), max_backlog_(backlog) {}

  void emit(std::string_view event, const json& payload) override {
    std::string frame = "event: " + std::string(event) + "\ndata: " + to_text(payload) + "\n\n";
    std::vector<MHD_Connection*> wake;
    {
      std::lock_guard lock(mu_);
      for (auto& s : streams_) push(*s, frame, wake);
      forget_ended();
    }
    resume(wake);
  }

  // A new stream for `connection`, closing the oldest beyond the cap; null once stopping.
  std::shared_ptr<Stream> open(MHD_Connection* connection, int fd) {
    std::vector<MHD_Connection*> wake;
    std::shared_ptr<Stream> stream;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return nullptr;
      while (!streams_.empty() && streams_.size() >= max_streams_) {
        end(*streams_.front(), Stream::End::Closed, wake);
        streams_.pop_front();
      }
      stream = std::make_shared<Stream>(Stream{connection, fd, ": open\n\n"});
      streams_.push_back(stream);
    }
    resume(wake);
    return stream;
  }

  // The library's content reader for one stream: hands over what is waiting, or suspends the
  // connection until there is something (returning 0 without suspending would spin).
  ssize_t read(Stream& s, char* buf, size_t max) {
    std::lock_guard lock(mu_);
    if (s.end == Stream::End::Dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
    const size_t waiting = s.backlog.size() - s.sent;
    if (waiting > 0) {
      const size_t n = std::min(max, waiting);
      std::memcpy(buf, s.backlog.data() + s.sent, n);
      s.sent += n;
      if (s.sent == s.backlog.size()) {
        // A backlog that grew in a burst is given back, not kept for the next one.
        if (s.backlog.capacity() > kKeptBacklog) {
          std::string().swap(s.backlog);
          released_ = true;
        }
        s.backlog.clear();
        s.sent = 0;
      } else if (s.sent >= (size_t{1} << 16) && s.sent * 2 >= s.backlog.size()) {
        s.backlog.erase(0, s.sent);  // now and then, so that the front is not copied per read
        s.sent = 0;
      }
      return static_cast<ssize_t>(n);
    }
    if (s.end == Stream::End::Closed || stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
    s.suspended = true;
    MHD_suspend_connection(s.connection);
    return 0;
  }

  // The library is done with the stream (closed by either side).
  void release(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(mu_);
    s->connection = nullptr;
    s->suspended = false;
    std::string().swap(s->backlog);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
  }

  // A comment line for every stream with nothing waiting.
  void keep_alive() {
    std::vector<MHD_Connection*> wake;
    {
      std::lock_guard lock(mu_);
      for (auto& s : streams_) {
        if (s->backlog.size() == s->sent) push(*s, ": keep-alive\n\n", wake);
      }
      forget_ended();
    }
    resume(wake);
  }

  // Ends every stream; no new one opens.
  void stop() {
    std::vector<MHD_Connection*> wake;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (auto& s : streams_) take_suspended(*s, wake);
    }
    resume(wake);
  }

  // True once since a burst's backlog was given back or a stream ended.
  bool take_released() {
    std::lock_guard lock(mu_);
    return std::exchange(released_, false);
  }

 private:
  void push(Stream& s, std::string_view frame, std::vector<MHD_Connection*>& wake) {
    if (s.end != Stream::End::None || !s.connection) return;
    if (s.backlog.size() - s.sent + frame.size() > max_backlog_) {
      end(s, Stream::End::Dropped, wake);
      return;
    }
    s.backlog.append(frame);
    take_suspended(s, wake);
  }

  // Marks the stream ended. A suspended one is woken to end itself; one the library is still
  // writing to (its reader is not reading) has its socket shut, which the event loop notices at
  // once, instead of waiting for the idle time-out.
  void end(Stream& s, Stream::End how, std::vector<MHD_Connection*>& wake) {
    s.end = how;
    std::string().swap(s.backlog);
    released_ = true;
    s.sent = 0;
    if (s.suspended) {
      take_suspended(s, wake);
    } else if (s.connection) {
      ::shutdown(s.fd, SHUT_RDWR);
    }
  }

  void take_suspended(Stream& s, std::vector<MHD_Connection*>& wake) {
    if (s.suspended && s.connection) {
      s.suspended = false;
      wake.push_back(s.connection);
    }
  }

  void forget_ended() {
    streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                  [](const auto& s) { return s->end != Stream::End::None; }),
                   streams_.end());
  }

  static void resume(const std::vector<MHD_Connection*>& wake) {
    for (MHD_Connection* c : wake) MHD_resume_connection(c);
  }

  const size_t max_streams_;
  const size_t max_backlog_;
  std::mutex mu_;
  std::deque<std::shared_ptr<Stream>> streams_;  // oldest first
  bool stopping_ = false;
  bool released_ = false;
};

// Runs jobs one at a time in the order posted, as the window's main thread runs event-loop
// commands. The destructor runs what is still queued, then joins.
class SerialWorker {
 public:
  SerialWorker() : thread_([this] { run(); }) {}
  ~SerialWorker() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool done_ = false;
  std::thread thread_;
};

// What a connection is waiting for, for the deadlines.
struct ConnectionState {
  int fd;
  enum class Phase { Head, Body, Answer } phase = Phase::Head;
  Clock::time_point since = Clock::now();
  bool cut = false;  // already shut for a missed deadline
};

// One request, from its head to its answer.
struct Request {
  enum class Kind { Command, Other } kind = Kind::Other;
  std::string name;
  std::string body;
  bool dispatched = false;
  // Guarded by Impl::mu_:
  bool answered = false;
  bool suspended = false;
  MHD_Connection* connection = nullptr;
  unsigned status = 200;
  std::string answer;
};

}  // namespace

struct BrowserServer::Impl {
  Impl(const PathService& paths, BrowserLimits l)
      : limits(l), events(l.max_streams, l.stream_backlog), dispatcher(command_table(), paths, events, runtime) {}

  bool allowed_host(MHD_Connection* c) const {
    auto hosts = header_values(c, "Host");
    return hosts.size() == 1 && hosts[0] == host;
  }
  bool allowed_origin(MHD_Connection* c) const {
    for (const std::string& o : header_values(c, "Origin")) {
      if (o != origin) return false;
    }
    return true;
  }
  bool has_token(MHD_Connection* c) const {
    const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_COOKIE);
    std::string presented = cookie_value(header ? header : "", cookie);
    return !presented.empty() && same_secret(presented, token);
  }

  void set_phase(MHD_Connection* c, ConnectionState::Phase phase) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context) return;
    std::lock_guard lock(conn_mu);
    auto* state = static_cast<ConnectionState*>(info->socket_context);
    state->phase = phase;
    state->since = Clock::now();
  }

  // Called by the library once with the complete head (upload_size 0), then with each piece of
  // the body, then once more when the body is complete, and again after a resume.
  MHD_Result on_request(MHD_Connection* c, const char* url, const char* method, const char* upload,
                        size_t* upload_size, void** context) {
    auto* slot = static_cast<std::shared_ptr<Request>*>(*context);
    if (!slot) {
      auto request = std::make_shared<Request>();
      *context = new std::shared_ptr<Request>(request);
      set_phase(c, ConnectionState::Phase::Body);
      return on_head(c, url, method, *request);
    }
    Request& request = **slot;
    if (*upload_size > 0) {
      if (request.body.size() + *upload_size > limits.max_body) {
        // A body without a declared length (chunked) grew past the cap.
        std::string().swap(request.body);
        *upload_size = 0;
        return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
      }
      if (request.kind == Request::Kind::Command) {
        // Room for the longest body at once: pages not yet written cost no memory, and the body
        // never moves, so that it is never held twice while it grows.
        if (request.body.capacity() < limits.max_body) request.body.reserve(limits.max_body);
        request.body.append(upload, *upload_size);
      }
      *upload_size = 0;
      return MHD_YES;
    }
    set_phase(c, ConnectionState::Phase::Answer);
    if (request.kind != Request::Kind::Command) return refuse(c, MHD_HTTP_NOT_FOUND, "not found");
    return answer_command(c, *slot);
  }

  // Judges a request by its head alone, before any of its body is read.
  MHD_Result on_head(MHD_Connection* c, std::string_view path, std::string_view method, Request& request) {
    if (!allowed_host(c)) return refuse(c, MHD_HTTP_FORBIDDEN, "foreign host");
    if (!allowed_origin(c)) return refuse(c, MHD_HTTP_FORBIDDEN, "foreign origin");
    const bool command = path.starts_with("/ipc/");
    const bool stream = path == "/events";
    if ((command || stream) && !has_token(c)) return refuse(c, MHD_HTTP_UNAUTHORIZED, "missing or wrong token");
    if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      char* end = nullptr;
      errno = 0;
      unsigned long long declared = std::strtoull(length, &end, 10);
      if (errno != 0 || end == length || *end != '\0') return refuse(c, MHD_HTTP_BAD_REQUEST, "bad Content-Length");
      if (declared > limits.max_body) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
    }
    const bool get = method == "GET" || method == "HEAD";
    if (command && method == "POST" && path.find('/', 5) == std::string_view::npos && path.size() > 5) {
      request.kind = Request::Kind::Command;
      request.name = std::string(path.substr(5));
      return MHD_YES;  // the body follows
    }
    if (stream && get) {
      set_phase(c, ConnectionState::Phase::Answer);  // a stream has no deadline, only its backlog cap
      return open_stream(c);
    }
    if (get && !command && !stream) return serve_page(c, path);
    return MHD_YES;  // answered "not found" once any body has been read past
  }

  MHD_Result answer_command(MHD_Connection* c, const std::shared_ptr<Request>& request) {
    if (!request->dispatched) {
      request->dispatched = true;
      dispatch(request);
    }
    std::unique_lock lock(mu);
    if (request->answered) {
      std::string body = std::move(request->answer);
      const unsigned status = request->status;
      lock.unlock();
      return respond(c, status, std::move(body), "application/json", {{"Cache-Control", "no-store"}});
    }
    if (stopping) {
      lock.unlock();
      return refuse(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping");
    }
    request->suspended = true;
    request->connection = c;
    suspended.insert(request);
    MHD_suspend_connection(c);
    return MHD_YES;
  }

  // Parses and runs the command off the event loop: event-loop commands on the serial worker,
  // task commands on the task runtime.
  void dispatch(const std::shared_ptr<Request>& request) {
    auto run = [this, request, body = std::move(request->body)]() {
      json args = body.empty() ? json::object() : parse_json(body);
      if (args.is_discarded()) {
        finish(request, MHD_HTTP_BAD_REQUEST, to_text(json{{"err", "the request body is not JSON"}}));
        return;
      }
      dispatcher.dispatch(request->name, args, [this, request](Result<json> r) {
        finish(request, MHD_HTTP_OK, to_text(r ? json{{"ok", *r}} : json{{"err", r.error()}}));
      });
    };
    if (dispatcher.runs_on(request->name) == RunsOn::EventLoop) {
      serial.post(std::move(run));
    } else if (Status started = runtime.spawn(std::move(run)); !started) {
      finish(request, MHD_HTTP_OK, to_text(json{{"err", request->name + ": " + started.error()}}));
    }
  }

  void finish(const std::shared_ptr<Request>& request, unsigned status, std::string answer) {
    MHD_Connection* wake = nullptr;
    {
      std::lock_guard lock(mu);
      request->answered = true;
      request->status = status;
      request->answer = std::move(answer);
      if (request->suspended) {
        request->suspended = false;
        wake = request->connection;
        suspended.erase(request);
      }
    }
    if (wake) MHD_resume_connection(wake);
  }

  MHD_Result open_stream(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto stream = events.open(c, info ? info->connect_fd : -1);
    if (!stream) return refuse(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping");
    struct Holder {
      EventStreams* events;
      std::shared_ptr<Stream> stream;
    };
    auto* holder = new Holder{&events, stream};
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024,
        [](void* cls, uint64_t, char* buf, size_t max) {
          auto* h = static_cast<Holder*>(cls);
          return h->events->read(*h->stream, buf, max);
        },
        holder,
        [](void* cls) {
          auto* h = static_cast<Holder*>(cls);
          h->events->release(h->stream);
          delete h;
        });
    if (!response) {
      events.release(stream);
      delete holder;
      return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
  }

  MHD_Result serve_page(MHD_Connection* c, std::string_view path) {
    if (path == "/") {
      if (const char* presented = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token")) {
        // The one hand-over of the token: into a cookie the page's script cannot read, then away
        // from the address bar and the history.
        if (!same_secret(presented, token)) return refuse(c, MHD_HTTP_UNAUTHORIZED, "unknown token");
        return respond(c, MHD_HTTP_SEE_OTHER, "", "text/plain; charset=utf-8",
                       {{"Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"},
                        {"Cache-Control", "no-store"},
                        {"Location", "/"}});
      }
    }
    // A client that takes Brotli gets the embedded bytes as stored; only others cost a
    // decompression.
    const WebAsset* asset = web_asset_for_path(path);
    if (asset && asset->brotli && accepts_brotli(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Encoding"))) {
      std::string type(asset->content_type);
      if (type.starts_with("text/")) type += "; charset=utf-8";
      return respond(c, MHD_HTTP_OK, std::string(asset->bytes), type.c_str(),
                     {{"Content-Security-Policy", content_security_policy()},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Encoding", "br"},
                      {"Vary", "Accept-Encoding"}});
    }
    auto file = serve_web_path(std::string(path));
    if (!file) return refuse(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "the page cannot be served");
    std::string type = file->content_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    return respond(c, MHD_HTTP_OK, std::move(file->body), type.c_str(),
                   {{"Content-Security-Policy", content_security_policy()},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Vary", "Accept-Encoding"}});
  }

  // Closes connections whose head or body is late, and keeps idle streams alive.
  void housekeeping(Clock::time_point& next_keep_alive) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(conn_mu);
      for (ConnectionState* state : connections) {
        if (state->cut) continue;
        auto limit = state->phase == ConnectionState::Phase::Head   ? limits.head_deadline
                     : state->phase == ConnectionState::Phase::Body ? limits.body_deadline
                                                                    : Clock::duration::max();
        if (limit != Clock::duration::max() && now - state->since > limit) {
          // The event loop sees the shut socket at once and closes the connection.
          ::shutdown(state->fd, SHUT_RDWR);
          state->cut = true;
        }
      }
    }
    // The allocator keeps freed heap memory for reuse; a flood's worth is handed back to the
    // system once it is gone, so that one burst does not stay in the program's footprint.
    if (events.take_released()) malloc_trim(0);
    if (now >= next_keep_alive) {
      events.keep_alive();
      next_keep_alive = now + kKeepAlive;
    }
  }

  // Wakes every suspended command so that it is answered "stopping" and the library can stop.
  void wake_all() {
    std::vector<MHD_Connection*> wake;
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (const auto& r : suspended) {
        r->suspended = false;
        wake.push_back(r->connection);
      }
      suspended.clear();
    }
    for (MHD_Connection* c : wake) MHD_resume_connection(c);
  }

  const BrowserLimits limits;
  EventStreams events;
  TaskRuntime runtime;
  Dispatcher dispatcher;

  std::mutex mu;  // the requests' answer state, `suspended` and `stopping`
  std::set<std::shared_ptr<Request>> suspended;
  bool stopping = false;

  std::mutex conn_mu;
  std::set<ConnectionState*> connections;

  std::mutex run_mu;
  std::condition_variable run_cv;
  bool stop_requested = false;

  int listen_fd = -1;
  const std::string token = random_token();
  std::string cookie;
  std::string host;
  std::string origin;
  int port = 0;

  // Last, so that it goes first: the jobs still queued run while everything they use is there.
  SerialWorker serial;
};

BrowserServer::BrowserServer(const PathService& paths, BrowserLimits limits)
    : impl_(std::make_unique<Impl>(paths, limits)) {}

BrowserServer::~BrowserServer() {
  stop();
  // Commands still running hold references into impl_: wait for them before it goes.
  impl_->runtime.wait_idle();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

Result<int> BrowserServer::bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // No SO_REUSEPORT: a second instance on a taken port must be refused, not handed half the
  // requests under a token of its own.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is taken");
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
  }
  const int bound = ntohs(addr.sin_port);
  impl_->listen_fd = fd;
  impl_->port = bound;
  impl_->host = "127.0.0.1:" + std::to_string(bound);
  impl_->origin = "http://" + impl_->host;
  // One cookie per port: cookies do not tell ports apart, and two servers may run side by side.
  impl_->cookie = "lark_token_" + std::to_string(bound);
  return bound;
}

std::string BrowserServer::address() const { return impl_->origin + "/?token=" + impl_->token; }

Status BrowserServer::serve() {
  Impl& s = *impl_;
  if (s.listen_fd < 0) return fail("the server is not bound");
  auto on_request = [](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                       const char* upload, size_t* upload_size, void** context) {
    return static_cast<Impl*>(cls)->on_request(c, url, method, upload, upload_size, context);
  };
  auto on_completed = [](void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
    auto* slot = static_cast<std::shared_ptr<Request>*>(*context);
    if (slot) {
      {
        // A request ended by the peer or the server stopping can no longer be resumed.
        std::lock_guard lock(static_cast<Impl*>(cls)->mu);
        (*slot)->connection = nullptr;
      }
      delete slot;
      *context = nullptr;
    }
    static_cast<Impl*>(cls)->set_phase(c, ConnectionState::Phase::Head);  // the next head's deadline
  };
  auto on_connection = [](void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    Impl& impl = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* state = new ConnectionState{info ? info->connect_fd : -1};
      // Answers are small and must not wait for the peer's delayed acknowledgement.
      int one = 1;
      ::setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(impl.conn_mu);
      impl.connections.insert(state);
      *socket_context = state;
    } else if (auto* state = static_cast<ConnectionState*>(*socket_context)) {
      // Called before the library closes the socket, so a deadline never shuts a reused number.
      std::lock_guard lock(impl.conn_mu);
      impl.connections.erase(state);
      delete state;
      *socket_context = nullptr;
    }
  };
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
      static_cast<MHD_AccessHandlerCallback>(on_request), &s,
      MHD_OPTION_LISTEN_SOCKET, s.listen_fd,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSecs,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_NOTIFY_COMPLETED, static_cast<MHD_RequestCompletedCallback>(on_completed), &s,
      MHD_OPTION_NOTIFY_CONNECTION, static_cast<MHD_NotifyConnectionCallback>(on_connection), &s,
      MHD_OPTION_END);
  if (!daemon) return fail("cannot serve on " + s.host);
  s.listen_fd = -1;  // the library closes it when it stops

  auto next_keep_alive = Clock::now() + kKeepAlive;
  {
    std::unique_lock lock(s.run_mu);
    while (!s.stop_requested) {
      lock.unlock();
      s.housekeeping(next_keep_alive);
      lock.lock();
      s.run_cv.wait_for(lock, kHousekeeping, [&] { return s.stop_requested; });
    }
  }
  s.events.stop();
  s.wake_all();
  // Stopping resumes what was resumed above and closes every connection.
  MHD_stop_daemon(daemon);
  return {};
}

void BrowserServer::stop() {
  std::lock_guard lock(impl_->run_mu);
  impl_->stop_requested = true;
  impl_->run_cv.notify_all();
}

int run_browser_mode(int port) {
  // SIGINT and SIGTERM end the server cleanly: block them everywhere and wait for them on one
  // thread (the server's threads inherit the mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto paths = make_platform_path_service();
  BrowserServer server(*paths);
  auto bound = server.bind(port);
  if (!bound) {
    std::fprintf(stderr, "larkwell-studio: %s\n", bound.error().c_str());
    return 1;
  }
  std::thread waiter([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });
  std::printf("serving %s\n", server.address().c_str());
  std::fflush(stdout);
  Status served = server.serve();
  if (!served) std::fprintf(stderr, "larkwell-studio: %s\n", served.error().c_str());
  // serve() also returns when the server fails; wake the waiter so that it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return served ? 0 : 1;
}

}  // namespace lark
