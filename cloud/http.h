// The service's view of HTTP: one request, one answer, and the table of routes that the server
// consults twice: when a request's head has arrived (is there such a route, may its body be read)
// and when the whole request is there (run the route on a worker thread).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lark::cloud {

// Largest request body read, on every route; larger ones are refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;

struct HttpRequest {
  std::string method;
  std::string path;                                  // decoded, without the query
  std::multimap<std::string, std::string> params;    // the query, decoded
  std::string authorization;                         // the Authorization header
  bool has_authorization = false;
  std::string client_address;                        // the peer's IP address, e.g. "127.0.0.1"
  std::string body;
  std::string path_segment;                          // the last segment of a route that takes one
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// Which worker threads run a route: password hashing is slow by design, and kept apart so that a
// run of logins never holds up the quick routes.
enum class Lane { kQuick, kPassword };

class Router {
 public:
  using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
  // Checks a bearer token from the request head; the refusal to send when it is not valid.
  using TokenCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

  // `path` is exact, or ends in "/*" to take one more segment (into path_segment).
  void add(std::string method, std::string path, bool signed_in, Lane lane, Handler handler);
  void set_token_check(TokenCheck check) { token_check_ = std::move(check); }

  struct Admission {
    std::optional<HttpResponse> refusal;  // answer at once, without reading a body
    Lane lane = Lane::kQuick;
    int route = -1;
  };
  // Decides on a request whose head has arrived. `body_pending` tells whether a body follows
  // (a declared length above zero, or chunked); `declared_length` is the declared length, if any.
  // Refuses an unknown route (404), a declared body above kMaxBodyBytes (413), and, on routes
  // for signed-in users, a missing or invalid token when a body is pending (401), so that no
  // stranger's body is ever read.
  Admission admit(HttpRequest& head, bool body_pending, std::optional<std::size_t> declared_length) const;
  // Runs an admitted route; never throws (a fault becomes 500).
  HttpResponse run(int route, HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool takes_segment = false;
    bool signed_in = false;
    Lane lane = Lane::kQuick;
    Handler handler;
  };
  std::vector<Route> routes_;
  TokenCheck token_check_;
};

// The detail of a 503 while the database cannot be reached.
inline constexpr const char* kDatabaseUnavailable = "云端数据库暂时无法连接，请稍后重试";

// A JSON answer {"detail": text}.
HttpResponse refusal(int status, const std::string& detail);
// The detail for an answer the server gives itself (a refused size, a malformed request).
std::string default_detail(int status, std::string_view method, std::string_view path);

}  // namespace lark::cloud
