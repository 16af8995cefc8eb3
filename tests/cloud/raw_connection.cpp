#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <regex>

namespace lark::test {

RawConnection::RawConnection(int port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::read_some(std::chrono::milliseconds wait) {
  if (closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;  // end of stream or reset
    return false;
  }
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string RawConnection::read_for(std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    read_some(left);
  }
  return received_;
}

std::string RawConnection::read_answers(int count, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  auto complete = [&] {
    // Walks the answers received so far, each a head and Content-Length bytes of body.
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
      std::size_t head_end = received_.find("\r\n\r\n", at);
      if (head_end == std::string::npos) return false;
      std::smatch m;
      std::string head = received_.substr(at, head_end - at);
      std::size_t length = 0;
      if (std::regex_search(head, m, std::regex("[Cc]ontent-[Ll]ength: *([0-9]+)")))
        length = std::strtoull(m[1].str().c_str(), nullptr, 10);
      at = head_end + 4 + length;
      if (at > received_.size()) return false;
    }
    return true;
  };
  while (!closed_ && !complete()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    read_some(left);
  }
  return received_;
}

bool RawConnection::closed_within(std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  // At least one look, however short the wait: a connection closed already shows at once.
  do {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    read_some(std::max(left, std::chrono::milliseconds(0)));
  } while (!closed_ && std::chrono::steady_clock::now() < end);
  return closed_;
}

std::vector<int> answer_statuses(const std::string& text) {
  std::vector<int> out;
  std::regex status_line("HTTP/1\\.[01] ([0-9]{3}) ");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), status_line); it != std::sregex_iterator(); ++it)
    out.push_back(std::atoi((*it)[1].str().c_str()));
  return out;
}

std::string first_answer_body(const std::string& text) {
  std::size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return {};
  std::smatch m;
  std::string head = text.substr(0, head_end);
  std::size_t length = text.size() - head_end - 4;
  if (std::regex_search(head, m, std::regex("[Cc]ontent-[Ll]ength: *([0-9]+)")))
    length = std::min<std::size_t>(length, std::strtoull(m[1].str().c_str(), nullptr, 10));
  return text.substr(head_end + 4, length);
}

}  // namespace lark::test
