// Test servers on 127.0.0.1, started and stopped by the tests themselves.
//
// RawServer gives byte-exact control over what a client receives (split bodies, stalls, servers
// that accept and never answer); HttpServer wraps cpp-httplib for ordinary request handling, over
// HTTP or HTTPS with a self-signed certificate made at test time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace lark::test {

// One accepted connection of a RawServer.
class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Reads one request: the head up to its blank line and a body of Content-Length bytes.
  // Returns everything read, or what arrived before the peer closed.
  std::string read_request();
  bool send(std::string_view bytes);
  // Blocks until the peer closes the connection or the server stops.
  void wait_closed();
  int fd() const { return fd_; }

 private:
  int fd_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  // Listens on 127.0.0.1:`port` (0: any free port); each connection gets its own thread.
  explicit RawServer(Handler handler, int port = 0);
  ~RawServer();
  int port() const { return port_; }
  bool listening() const { return listen_fd_ >= 0; }

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// An HTTP response head with a Content-Length for `body`.
std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& content_type = "application/json");

// A port on 127.0.0.1 with nothing listening (bound once, then closed).
int unused_port();

// A self-signed certificate for "localhost" and 127.0.0.1, made with the openssl command.
struct SelfSignedCert {
  std::string dir, cert, key;
  static SelfSignedCert make(const std::string& dir);
};

// A cpp-httplib server running on its own thread until destruction.
class HttpServer {
 public:
  HttpServer();                                         // HTTP
  explicit HttpServer(const SelfSignedCert& cert);      // HTTPS
  ~HttpServer();
  httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1:`port` (0: any free port) and starts serving; false when it cannot bind.
  bool start(int port = 0);
  int port() const { return port_; }
  std::string base() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace lark::test
