// Test support: a bare TCP connection to a loopback server, from a chosen loopback source address,
// for what an HTTP client library will not send: slow heads, bodies that never come, framing
// faults, pipelined requests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace lark::test {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port from `source` (any 127.x.y.z address; the whole block is loopback).
  // `ok()` is false when the connection could not be made.
  RawConnection(int port, const std::string& source = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends all of `data`; false once the server has closed or reset the connection.
  bool send(std::string_view data);
  // Reads what arrives until `wait` has passed or the server closes; returns it all.
  std::string read_for(std::chrono::milliseconds wait);
  // Reads until `count` complete answers have arrived (by their Content-Length), the server
  // closes, or `wait` passes.
  std::string read_answers(int count, std::chrono::milliseconds wait);
  // True when the server closes (or resets) the connection within `wait`; data that arrives
  // meanwhile is kept in `received()`.
  bool closed_within(std::chrono::milliseconds wait);
  const std::string& received() const { return received_; }
  bool closed() const { return closed_; }

 private:
  // One read of up to `wait`; false on timeout.
  bool read_some(std::chrono::milliseconds wait);

  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

// The status codes of the HTTP answers in `text`, in order.
std::vector<int> answer_statuses(const std::string& text);
// The body of the first answer in `text`.
std::string first_answer_body(const std::string& text);

}  // namespace lark::test
