// HttpClient: the platform seam for one HTTP(S) exchange.
//
// A client is made for one call and performs one request; dropping it closes its connection, so
// nothing is reused between calls. The proxy environment (http_proxy, https_proxy, ALL_PROXY,
// NO_PROXY) is honoured the way the underlying library does by default. A client is used by one
// thread at a time; any number of clients may run at once on different threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lark {

struct HttpClientOptions {
  // Limit for establishing the connection, TLS handshake included; none keeps the library default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit for the whole exchange, from the start of the connection until the body has been read;
  // none means no limit, zero means the exchange has already run out of time.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Off only where the caller has decided any server certificate is acceptable.
  bool verify_tls = true;
};

struct HttpRequest {
  std::string method;  // sent unchanged: "get" stays "get"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
};

// How a failed exchange failed; the time-out test comes first, so a connect attempt that runs out
// of time is a time-out.
enum class HttpFailure {
  Timeout,  // the connect limit or the total limit ran out
  Connect,  // no connection: refused, unreachable, name not resolved, TLS handshake or certificate rejected
  Other,    // any other transport failure (bad URL, unsupported scheme, broken response, ...)
};

struct HttpError {
  HttpFailure kind = HttpFailure::Other;
  std::string text;  // the client's descriptive text
};

// The end of one exchange. `status` is set once a final response head has arrived (so a failure
// while the body streams carries both a status and an error).
struct HttpOutcome {
  std::optional<int> status;
  std::optional<HttpError> error;
};

// Receives the response as it arrives: `on_head` once with the status of the final response
// head, then `on_body` for every non-empty piece of the body in order.
struct HttpResponseSink {
  std::function<void(int status)> on_head;
  std::function<void(std::string_view chunk)> on_body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Performs `request` once, streaming the response into `sink`. Never throws.
  virtual HttpOutcome send(const HttpRequest& request, const HttpResponseSink& sink) = 0;
};

// A client for one call; fails with the library's text when it cannot be made.
Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options);

// The standard reason phrase of an HTTP status ("Unauthorized" for 401); empty for a code that
// has none.
std::string_view http_reason_phrase(int status);

}  // namespace lark
