#include "shell/browser_server.h"

#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "lib/dispatcher.h"
#include "shell/web_content.h"

namespace lark {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a burst of events to leave before the answer that follows them.
constexpr auto kDeliveryWait = std::chrono::seconds(2);
// Idle event streams get a comment line this often, so that dead connections are noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);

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
std::string cookie_value(const std::string& header, const std::string& name) {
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

// The server's event sink: every event goes to every open event stream, in emission order.
class EventStreams final : public EventSink {
 public:
  struct Reader {
    uint64_t next;  // sequence number of the next frame to send
  };

  void emit(std::string_view event, const json& payload) override {
    std::string frame = "event: " + std::string(event) + "\ndata: " + to_text(payload) + "\n\n";
    std::lock_guard lock(mu_);
    if (readers_.empty()) {  // nobody listens: the event is gone, as in the window
      first_seq_ = ++last_seq_ + 1;
      return;
    }
    frames_.push_back(std::move(frame));
    ++last_seq_;
    cv_.notify_all();
  }

  Reader* attach() {
    std::lock_guard lock(mu_);
    auto* reader = new Reader{last_seq_ + 1};
    readers_.insert(reader);
    return reader;
  }

  void detach(Reader* reader) {
    std::lock_guard lock(mu_);
    readers_.erase(reader);
    delete reader;
    trim();
    cv_.notify_all();
  }

  // Sends what is pending to one stream, waiting a while for something to send. False ends the
  // stream (the server stops or the browser went away).
  bool pump(Reader* reader, httplib::DataSink& sink) {
    std::string out;
    uint64_t upto;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, kKeepAlive, [&] { return stopping_ || reader->next <= last_seq_; });
      if (stopping_) return false;
      upto = last_seq_;
      for (uint64_t seq = reader->next; seq <= upto; ++seq) out += frames_[seq - first_seq_];
    }
    if (out.empty()) out = ": keep-alive\n\n";
    if (!sink.write(out.data(), out.size())) return false;
    std::lock_guard lock(mu_);
    reader->next = upto + 1;
    trim();
    cv_.notify_all();
    return true;
  }

  // Waits (a bounded time) until every open stream has been sent all events emitted so far, so
  // that a command's answer does not overtake the events it emitted.
  void wait_delivered() {
    std::unique_lock lock(mu_);
    const uint64_t target = last_seq_;
    cv_.wait_for(lock, kDeliveryWait, [&] {
      if (stopping_) return true;
      for (Reader* r : readers_) {
        if (r->next <= target) return false;
      }
      return true;
    });
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }

 private:
  // Drops the frames every stream has sent. Caller holds mu_.
  void trim() {
    uint64_t oldest = last_seq_ + 1;
    for (Reader* r : readers_) oldest = std::min(oldest, r->next);
    while (first_seq_ < oldest && !frames_.empty()) {
      frames_.pop_front();
      ++first_seq_;
    }
    if (frames_.empty()) first_seq_ = last_seq_ + 1;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> frames_;  // frames_[0] has sequence number first_seq_
  uint64_t first_seq_ = 1;
  uint64_t last_seq_ = 0;
  std::set<Reader*> readers_;
  bool stopping_ = false;
};

// Whether the client takes Brotli: "br" among the codings of Accept-Encoding, unless given q=0.
bool accepts_brotli(const httplib::Request& req) {
  const std::string header = req.get_header_value("Accept-Encoding");
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = std::min(header.find(',', start), header.size());
    std::string item = header.substr(start, end - start);
    std::erase_if(item, [](char c) { return c == ' ' || c == '\t'; });
    start = end + 1;
    if (item == "br") return true;
    if (!item.starts_with("br;q=")) continue;
    if (std::strtod(item.c_str() + 5, nullptr) > 0) return true;
  }
  return false;
}

void refuse(httplib::Response& res, int status, const char* why) {
  res.status = status;
  res.set_content(why, "text/plain; charset=utf-8");
}

}  // namespace

struct BrowserServer::Impl {
  explicit Impl(const PathService& paths) : dispatcher(paths, events, runtime) {}

  bool allowed_host(const httplib::Request& req) const {
    return req.get_header_value("Host") == host;
  }
  bool allowed_origin(const httplib::Request& req) const {
    return !req.has_header("Origin") || req.get_header_value("Origin") == origin;
  }
  bool has_token(const httplib::Request& req) const {
    std::string presented = cookie_value(req.get_header_value("Cookie"), cookie);
    return !presented.empty() && same_secret(presented, token);
  }

  void handle_command(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    json args = req.body.empty() ? json::object() : parse_json(req.body);
    if (args.is_discarded()) {
      res.status = 400;
      res.set_content(to_text(json{{"err", "the request body is not JSON"}}), "application/json");
      return;
    }
    std::promise<Result<json>> promise;
    auto answer = promise.get_future();
    auto reply = [&promise](Result<json> r) { promise.set_value(std::move(r)); };
    if (Dispatcher::runs_on(name) == RunsOn::EventLoop) {
      // One at a time, as on the window's main thread.
      std::lock_guard lock(event_loop);
      dispatcher.dispatch(name, args, reply);
    } else {
      dispatcher.dispatch(name, args, reply);
    }
    Result<json> result = answer.get();
    events.wait_delivered();
    json body = result ? json{{"ok", *result}} : json{{"err", result.error()}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(to_text(body), "application/json");
  }

  void handle_events(httplib::Response& res) {
    EventStreams::Reader* reader = events.attach();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, reader, opened = false](size_t, httplib::DataSink& sink) mutable {
          if (!opened) {
            opened = true;  // the first bytes tell the browser that the stream is open
            static constexpr char kOpen[] = ": open\n\n";
            return sink.write(kOpen, sizeof kOpen - 1);
          }
          return events.pump(reader, sink);
        },
        [this, reader](bool) { events.detach(reader); });
  }

  void handle_page(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" && req.has_param("token")) {
      // The one hand-over of the token: into a cookie the page's script cannot read, then away
      // from the address bar and the history.
      if (!same_secret(req.get_param_value("token"), token)) return refuse(res, 401, "unknown token");
      res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 303);
      return;
    }
    res.set_header("Content-Security-Policy", content_security_policy());
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Vary", "Accept-Encoding");
    const WebAsset* asset = web_asset_for_path(req.path);
    if (asset != nullptr && asset->brotli && accepts_brotli(req)) {
      // The embedded bytes as they are: the server would otherwise decompress the file and
      // compress it again at Brotli's slowest quality on every request (seconds for the script).
      // A fixed-length provider is sent without the server's own compression.
      std::string type(asset->content_type);
      if (type.starts_with("text/")) type += "; charset=utf-8";
      res.set_header("Content-Encoding", "br");
      std::string_view bytes = asset->bytes;
      res.set_content_provider(bytes.size(), type,
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes.data() + offset, length);
                               });
      return;
    }
    auto file = serve_web_path(req.path);
    if (!file) return refuse(res, 500, "the page cannot be served");
    std::string type = file->content_type;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    res.set_content(std::move(file->body), type);
  }

  void routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!allowed_host(req)) {
        refuse(res, 403, "foreign host");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!allowed_origin(req)) {
        refuse(res, 403, "foreign origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      bool needs_token = req.path == "/events" || req.path.starts_with("/ipc/");
      if (needs_token && !has_token(req)) {
        refuse(res, 401, "missing or wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      handle_command(req, res);
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { handle_events(res); });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle_page(req, res); });
  }

  EventStreams events;
  TaskRuntime runtime;
  Dispatcher dispatcher;
  std::mutex event_loop;
  httplib::Server server;
  const std::string token = random_token();
  std::string cookie;
  std::string host;
  std::string origin;
  int port = 0;
};

BrowserServer::BrowserServer(const PathService& paths) : impl_(std::make_unique<Impl>(paths)) {
  impl_->routes();
}

BrowserServer::~BrowserServer() {
  stop();
  // Commands still running hold references into impl_: wait for them before it goes.
  impl_->runtime.wait_idle();
}

Result<int> BrowserServer::bind(int port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  impl_->port = bound;
  impl_->host = "127.0.0.1:" + std::to_string(bound);
  impl_->origin = "http://" + impl_->host;
  // One cookie per port: cookies do not tell ports apart, and two servers may run side by side.
  impl_->cookie = "lark_token_" + std::to_string(bound);
  return bound;
}

std::string BrowserServer::address() const { return impl_->origin + "/?token=" + impl_->token; }

void BrowserServer::serve() { impl_->server.listen_after_bind(); }

void BrowserServer::stop() {
  impl_->events.stop();
  impl_->server.stop();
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
  server.serve();
  // serve() also returns when the server fails; wake the waiter so that it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

}  // namespace lark
