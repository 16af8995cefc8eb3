// The HTTP server of lark-cloud: libmicrohttpd's event loop reads and writes every connection, so a
// slow or idle client costs a socket, never a thread; whole requests go to worker threads.
//
// What a client can hold is bounded: connections per address and in all, a deadline for each
// request head (from the moment the connection is ready for one) and one for its body, the body's
// size (by its declared length before a byte is read, and as chunks arrive), and the queue of each
// worker lane. Every refusal that can still be answered is a JSON answer with `detail`.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "cloud/http.h"
#include "base/result.h"

namespace lark::cloud {

struct HttpServerOptions {
  int port = 0;                 // on 127.0.0.1; 0 picks a free port
  std::string tls_cert_pem;     // the certificate and key themselves (PEM); both empty: plain HTTP
  std::string tls_key_pem;
  std::chrono::seconds head_timeout{10};
  std::chrono::seconds body_timeout{30};
  unsigned connections_per_address = 32;
  unsigned max_connections = 1000;
  std::size_t quick_threads = 8;
  std::size_t password_threads = 2;
  std::size_t max_queued = 256;  // per lane; beyond it requests are answered 503 at once
};

class HttpServer {
 public:
  // Binds 127.0.0.1:port and starts serving `router`, which must outlive the server. Fails with a
  // message when the port is taken or the TLS certificate or key cannot be used.
  static Result<std::unique_ptr<HttpServer>> start(const Router& router, const HttpServerOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Finishes the requests being worked on, then closes every connection.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lark::cloud
