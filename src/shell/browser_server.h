// Browser mode: the interface served over loopback HTTP to an ordinary browser, for machines
// without a display and for end-to-end tests.
//
// Serves the embedded files with the content-security policy, takes commands as
// `POST /ipc/<name>` (body: the argument object; answer: {"ok":…} or {"err":"…"}) and sends
// events on `GET /events` as server-sent events, all through one dispatcher. Event-loop commands
// run one at a time in arrival order; task commands run on the task runtime.
//
// Commands and events need the per-run token: the printed address `/?token=…` hands it over once
// as an HttpOnly, SameSite=Strict cookie and redirects to `/`. Requests whose Host is not this
// server's loopback address and port, or whose Origin is another origin, are refused, which stops
// DNS rebinding and cross-site requests.
#pragma once

#include <memory>
#include <string>

#include "lib/path_service.h"
#include "lib/result.h"

namespace lark {

class BrowserServer {
 public:
  explicit BrowserServer(const PathService& paths);
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port); returns the port bound.
  Result<int> bind(int port);
  // The address to open: the server's origin with the one-time token.
  std::string address() const;
  // Answers requests until stop() is called.
  void serve();
  // Ends serve() and every open event stream; callable from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `--serve [--port N]`: serves until SIGINT or SIGTERM, printing `serving <address>` when ready.
int run_browser_mode(int port);

}  // namespace lark
