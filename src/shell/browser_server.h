// Browser mode: the interface served over loopback HTTP to an ordinary browser, for machines
// without a display and for end-to-end tests.
//
// Serves the embedded files with the content-security policy, takes commands as
// `POST /ipc/<name>` (body: the argument object; answer: {"ok":…} or {"err":"…"}) and sends
// events on `GET /events` as server-sent events, all through one dispatcher. Event-loop commands
// run one at a time in arrival order on one worker thread; task commands run on the task runtime.
//
// Commands and events need the per-run token: the printed address `/?token=…` hands it over once
// as an HttpOnly, SameSite=Strict cookie and redirects to `/`. Requests whose Host is not this
// server's loopback address and port, or whose Origin is another origin, are refused, which stops
// DNS rebinding and cross-site requests.
//
// All network input and output runs on one event-loop thread (libmicrohttpd with epoll), so slow
// or idle connections and open event streams hold no thread: a request head must arrive within a
// deadline, a body within another, bodies are judged by their head (Host, Origin, token, declared
// length) before a byte of them is read and capped as they arrive, each event stream's backlog is
// bounded (a reader that falls behind is dropped and its backlog freed), and answers never wait on
// a stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/json.h"
#include "command/path_service.h"
#include "base/result.h"

namespace lark {

struct BrowserLimits {
  // The whole request head must arrive within this time of the connection's start, or of the end
  // of the previous request on a kept-alive connection; otherwise the connection is closed.
  std::chrono::milliseconds head_deadline{10'000};
  // The whole body must arrive within this time of the end of its head.
  std::chrono::milliseconds body_deadline{60'000};
  // Longer bodies are refused with 413: by the declared length before reading, or as they arrive.
  std::size_t max_body = kMaxArgumentBytes;
  // Event streams open at once for the token; a new stream beyond this closes the oldest.
  std::size_t max_streams = 8;
  // Bytes of events waiting for one stream; a stream whose reader falls further behind is dropped.
  std::size_t stream_backlog = std::size_t{4} << 20;
};

class BrowserServer {
 public:
  explicit BrowserServer(const PathService& paths, BrowserLimits limits = {});
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port); returns the port bound.
  Result<int> bind(int port);
  // The address to open: the server's origin with the one-time token.
  std::string address() const;
  // Answers requests until stop() is called; fails when the server cannot start.
  Status serve();
  // Ends serve() and every open event stream; callable from any thread, also before serve().
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `--serve [--port N]`: serves until SIGINT or SIGTERM, printing `serving <address>` when ready.
int run_browser_mode(int port);

}  // namespace lark
