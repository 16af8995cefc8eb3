#include "cloudlink/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/process.h"

namespace lark::test {
namespace {

// Loopback requests of the tests go direct even where the environment names a proxy.
const bool kDirectLoopback = ::setenv("no_proxy", "127.0.0.1,localhost", 1) == 0;

// Returns a listening loopback socket on `port`, or -1 if socket, bind or listen fails; a socket
// that fails after creation is closed first. SO_REUSEADDR lets a port that a just-closed server
// used be bound again.
int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the bound port, which after binding port 0 is the one the kernel chose.
int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

// The end of the head is searched for after each chunk until found; a lowercased copy of the head
// lets the Content-Length match ignore case.
std::string RawConnection::read_request() {
  std::string data;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  while (true) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // head_end now points at the first body byte.
        head_end += 4;
        std::string head = data.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = head.find("\r\ncontent-length:");
        // Offset 17 skips the matched "\r\ncontent-length:", and strtoul skips the spaces after
        // it. With `Content-Length: 5` and a 40-byte head, the loop returns once 45 bytes are
        // held. A missing header means no body.
        want = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
    }
    // Everything received is returned, including any bytes past the body that came in the same
    // recv.
    if (head_end != std::string::npos && data.size() >= head_end + want) return data;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An error or an orderly close ends the read with whatever arrived so far.
    if (n <= 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE. Any error or zero-byte write gives false.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Discards input until recv reports end of stream or an error; the destructor's shutdown causes
// the latter.
void RawConnection::wait_closed() {
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// On bind failure listen_fd_ stays negative, no thread starts, and listening() reports false.
RawServer::RawServer(Handler handler, int port) : handler_(std::move(handler)) {
  listen_fd_ = listen_on(port);
  if (listen_fd_ < 0) return;
  port_ = port_of(listen_fd_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void RawServer::accept_loop() {
  while (!stopping_) {
    // Any failure other than an interruption or an aborted connection ends the loop; the
    // destructor's shutdown of the listening socket produces such a failure.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // TCP_NODELAY sends a handler's small writes without Nagle delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Re-checked under mu_, so a socket accepted while the destructor runs is closed here rather
    // than registered after its shutdown pass.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    // The thread shuts the socket down when the handler returns, which ends the stream for the
    // client. Closing is left to the destructor, so the descriptor number cannot be reused while
    // it is still listed in open_fds_.
    threads_.emplace_back([this, fd] {
      RawConnection connection(fd);
      handler_(connection);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

RawServer::~RawServer() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes handlers blocked in recv and the acceptor blocked in accept.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    ::shutdown(listen_fd_, SHUT_RDWR);
  }
  // The acceptor is joined first, so threads_ stops growing before it is iterated.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

// Builds a complete response that closes the connection; (200, "OK", "{}") yields Content-Length:
// 2 followed by {}.
std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& content_type) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The port is free on return, but nothing reserves it afterwards.
int unused_port() {
  int fd = listen_on(0);
  int port = port_of(fd);
  ::close(fd);
  return port;
}

SelfSignedCert SelfSignedCert::make(const std::string& dir) {
  SelfSignedCert c{dir, dir + "/cert.pem", dir + "/key.pem"};
  run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", c.key, "-out", c.cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  return c;
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const SelfSignedCert& cert)
    : server_(std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str())), tls_(true) {}

bool HttpServer::start(int port) {
  // Without SO_REUSEPORT (the library's default), so that a fixed port such as 443 is never
  // shared with another listener and a second server there makes this one fail to bind.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // With port 0 the library picks a free port and reports it; a fixed port is recorded as given.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return false;
    port_ = port;
  }
  // After launching, is_running is polled every millisecond, up to 5000 times (about five
  // seconds), and its final value is the result.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // This version has no wait_until_ready(): poll.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

std::string HttpServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

HttpServer::~HttpServer() {
  // thread_ is joinable only after start launched it; stop makes listen_after_bind return so the
  // join can finish.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace lark::test
