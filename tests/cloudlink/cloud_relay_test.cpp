// The cloud relay against servers on 127.0.0.1: statuses, bodies, headers, methods, time-outs,
// refused and broken connections, and certificate checks by kind of base.
#include <gtest/gtest.h>

#include <future>

#include "cloudlink/cloud_relay.h"
#include "cloudlink/loopback_server.h"
#include "support/process.h"

namespace lark {
namespace {

using test::HttpServer;
using test::RawConnection;
using test::RawServer;

// The number inside the timeout message is the call's own timeout in seconds, as the zero-second
// row in the failure test shows.
const std::string kTimeoutOne = "连接云端超时（1 秒无响应），请检查网络后重试";
// The tests expect this message both for a refused port and for a certificate that fails
// verification.
const std::string kNoConnection = "连不上云端服务器，请检查网络后重试";

// Builds a CloudCall that has no token, no body and a 30-second timeout unless those are given.
CloudCall call_of(std::string method, std::string path, std::optional<std::string> token = std::nullopt,
                  std::optional<std::string> body = std::nullopt, std::uint64_t timeout = 30) {
  return CloudCall{std::move(method), std::move(path), std::move(token), std::move(body), timeout};
}

// White space, including ideographic and no-break spaces, is trimmed first, then trailing slashes
// are removed. An empty result, or a value that is not valid UTF-8, falls back to the built-in
// default. For example, " \t/ / " trims to "/ /" and then loses only its last slash, giving "/ ".
// "///" loses every slash and so resolves to the default.
TEST(CloudBase, ResolvedFromTheConfiguredValue) {
  const std::string def(default_cloud_base());
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {std::nullopt, def},
      {"", def},
      {"   ", def},
      {"///", def},
      {" \t/ / ", "/ "},
      {"\xFFhttps://cloud.example", def},  // not valid UTF-8: as if unset
      {"https://cloud.example", "https://cloud.example"},
      {"  https://cloud.example///  ", "https://cloud.example"},
      {"\u3000https://云.example/api/\u00A0", "https://云.example/api"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
  };
  for (const auto& [configured, base] : rows) {
    // The optional view points into rows, which outlives the call.
    auto view = configured ? std::optional<std::string_view>(*configured) : std::nullopt;
    EXPECT_EQ(resolve_cloud_base(view), base) << configured.value_or("(unset)");
  }
}

TEST(CloudBase, BuiltInDefaultIsTheFallback) {
  // The default is whatever the build was configured with; nothing configured resolves to it.
  EXPECT_FALSE(default_cloud_base().empty());
  EXPECT_EQ(resolve_cloud_base(std::nullopt), default_cloud_base());
  EXPECT_TRUE(is_bare_ip_base("https://127.0.0.1"));
}

// True only for an http or https base whose host is a canonical dotted IPv4 address or an
// unbracketed IPv6 address. A canonical IPv4 address has four parts, octets up to 255 and no
// leading zeros. A port, brackets, userinfo, a host name or a missing scheme make it false. A path
// after the address is allowed.
TEST(CloudBase, BareIpOnlyForAPlainAddressWithoutPort) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"https://127.0.0.1", true},
      {"https://203.0.113.7/api", true},
      {"http://10.0.0.1", true},
      {"https://::1", true},
      {"https://2001:db8::7", true},
      {"https://127.0.0.1:443", false},
      {"https://[::1]", false},
      {"https://[::1]:443", false},
      {"https://cloud.example.com", false},
      {"https://localhost", false},
      {"127.0.0.1", false},
      {"https://", false},
      {"https://01.2.3.4", false},
      {"https://256.1.1.1", false},
      {"https://1.2.3", false},
      {"https://user@1.2.3.4", false},
      {"https://1.2.3.4://x", true},
  };
  for (const auto& [base, bare] : rows) EXPECT_EQ(is_bare_ip_base(base), bare) << base;
}

// Accepts any non-empty run of HTTP token characters in either case, including hyphen and the
// listed symbols. A space, CR/LF, slash, parentheses or non-ASCII characters fail.
TEST(CloudRelay, MethodTokens) {
  for (std::string ok : {"GET", "get", "DELETE", "M-SEARCH", "x!#$%&'*+-.^_`|~9"}) EXPECT_TRUE(is_method_token(ok)) << ok;
  for (std::string bad : {"", "GE T", "GET\r\n", "GET/", "方法", "a(b)"}) EXPECT_FALSE(is_method_token(bad)) << bad;
}

// Records the last request seen by the echo route. The has_ flags tell an absent header apart from
// one sent with an empty value.
struct Seen {
  std::string method, path, authorization, content_type, body;
  bool has_authorization = false, has_content_type = false;
};

// Runs one loopback HTTP server with fixed-status routes and an echo route. The echo route writes
// seen_ under mu_ because the test thread reads it while the server handles requests.
class CloudRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/api/v1/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"detail":"没有这个"})", "application/json");
    });
    r.Get("/api/v1/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    r.Get("/api/v1/html", [](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content("<html><body>Bad gateway</body></html>", "text/html");
    });
    // One handler serves all four echo methods and overwrites seen_ each time, so seen() reports
    // only the latest request.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_ = Seen{req.method,
                   req.path,
                   req.get_header_value("Authorization"),
                   req.get_header_value("Content-Type"),
                   req.body,
                   req.has_header("Authorization"),
                   req.has_header("Content-Type")};
      res.set_content(R"({"ok":true,"名":"云雀"})", "application/json");
    };
    r.Get("/api/v1/echo", record);
    r.Post("/api/v1/echo", record);
    r.Delete("/api/v1/echo", record);
    r.Put("/api/v1/echo", record);
    // If the server cannot start, the ASSERT inside SetUp stops the test before its body runs.
    ASSERT_TRUE(server_.start());
  }
  // Sends c to this fixture's server through the real cloud_request.
  Result<CloudResponse> call(const CloudCall& c) { return cloud_request(server_.base(), c); }
  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  HttpServer server_;
  std::mutex mu_;
  Seen seen_;
};

// A non-2xx status still gives a successful result. The body is parsed as JSON when possible, and
// it is null when empty or not JSON, as with the 204 and the HTML 502. A percent-encoded query
// string does not stop the echo route from matching.
TEST_F(CloudRelayTest, AnyStatusIsAResponseWithItsParsedBody) {
  struct Row {
    std::string path;
    int status;
    json body;
  };
  const std::vector<Row> rows = {
      {"/api/v1/missing", 404, json{{"detail", "没有这个"}}},
      {"/api/v1/empty", 204, nullptr},
      {"/api/v1/html", 502, nullptr},
      {"/api/v1/echo?x=%E4%BA%91", 200, json{{"ok", true}, {"名", "云雀"}}},
  };
  for (const auto& r : rows) {
    auto res = call(call_of("GET", r.path));
    ASSERT_TRUE(res) << r.path << ": " << res.error();
    EXPECT_EQ(res->status, r.status) << r.path;
    EXPECT_EQ(res->body, r.body) << r.path;
  }
}

// A token adds "Authorization: Bearer <token>" and a body adds a JSON Content-Type, with the body
// bytes unchanged. The second call, a GET with neither, must carry neither header and an empty
// body.
TEST_F(CloudRelayTest, TokenAndBodyBecomeTheOnlyAddedHeaders) {
  auto res = call(call_of("POST", "/api/v1/echo", "tok-1", R"({"b":1,"名":"x"})"));
  ASSERT_TRUE(res) << res.error();
  Seen s = seen();
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.authorization, "Bearer tok-1");
  EXPECT_EQ(s.content_type, "application/json");
  EXPECT_EQ(s.body, R"({"b":1,"名":"x"})");

  ASSERT_TRUE(call(call_of("GET", "/api/v1/echo")));
  s = seen();
  EXPECT_FALSE(s.has_authorization);
  EXPECT_FALSE(s.has_content_type);
  EXPECT_EQ(s.body, "");
}

// Each method is sent with no token, no body and a 20-second limit. It must come back with status
// 200, be recorded under its own method, and arrive without Content-Type.
TEST_F(CloudRelayTest, BodylessPostPutAndDeleteAreAnsweredAtOnce) {
  // A server that expects a body for these methods would otherwise wait for it until the limit.
  for (std::string method : {"POST", "PUT", "DELETE"}) {
    auto res = call(call_of(method, "/api/v1/echo", std::nullopt, std::nullopt, 20));
    ASSERT_TRUE(res) << method << ": " << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(seen().method, method);
    EXPECT_FALSE(seen().has_content_type) << method;
  }
}

// The method is checked before anything else. An empty name, one with a space, or one carrying
// CRLF and a smuggled header all fail with the same plain error.
TEST_F(CloudRelayTest, InvalidMethodsAreRefusedBeforeSending) {
  for (std::string method : {"", "GE T", "POST\r\nX-Evil: 1"}) {
    auto res = call(call_of(method, "/api/v1/echo"));
    ASSERT_FALSE(res) << method;
    EXPECT_EQ(res.error(), "invalid HTTP method");
  }
}

// Answers every request with `response` and keeps the request bytes.
class RecordingRawServer {
 public:
  // The handler stores each raw request under mu_ before answering, so last() already holds the
  // request by the time the client has its response. server_ is declared last, so it is destroyed
  // first and stops using this before requests_ and mu_ go away.
  explicit RecordingRawServer(std::string response)
      : server_([this, response](RawConnection& c) {
          std::string request = c.read_request();
          {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
          }
          c.send(response);
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string last() {
    std::lock_guard lock(mu_);
    // An empty string means no request has arrived yet.
    return requests_.empty() ? "" : requests_.back();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
  RawServer server_;
};

// The lowercase method goes out unchanged on the request line. An empty token still sends
// "Authorization: Bearer " with nothing after it. A bodyless GET sends no Content-Length.
TEST(CloudRelayWire, MethodSentUnchangedAndEmptyTokenKeepsBearer) {
  RecordingRawServer server(test::http_response(200, "OK", "{}"));
  auto res = cloud_request(server.base(), call_of("get", "/api/v1/auth/me", ""));
  ASSERT_TRUE(res) << res.error();
  const std::string request = server.last();
  EXPECT_EQ(request.rfind("get /api/v1/auth/me HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
}

// A CR/LF in the token makes the HTTP client refuse the Authorization header. The error is
// reported after the "网络请求失败：" prefix, and no bytes reach the server.
TEST(CloudRelayWire, TokenCannotAddHeaders) {
  RecordingRawServer server(test::http_response(200, "OK", "{}"));
  auto res = cloud_request(server.base(), call_of("GET", "/api/v1/auth/me", "t\r\nX-Admin: 1"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "网络请求失败：invalid header Authorization");
  EXPECT_EQ(server.last(), "") << "nothing was sent";
}

// Each transport failure maps to one user message. A server that accepts but stays silent gives
// the timeout message with the call's timeout, zero included. A refused port gives the
// no-connection message. A hang-up, a missing scheme or an ftp scheme give the "网络请求失败：" prefix
// followed by the client's own text.
TEST(CloudRelayFailures, TransportFailuresBecomeTheUserMessages) {
  RawServer silent([](RawConnection& c) { c.wait_closed(); });  // accepts, never answers
  RawServer head_only([](RawConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":");
    c.wait_closed();
  });
  RawServer hangs_up([](RawConnection& c) { c.read_request(); });  // closes without a word
  // The tests expect nothing to listen on this port, so connecting to it is refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_port());
  auto local = [](const RawServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); };

  struct Row {
    std::string base;
    std::uint64_t timeout;
    std::string error;  // a prefix of the expected error
  };
  const std::vector<Row> rows = {
      {local(silent), 1, kTimeoutOne},
      {local(silent), 0, "连接云端超时（0 秒无响应），请检查网络后重试"},
      {refused, 5, kNoConnection},
      {local(hangs_up), 5, "网络请求失败："},
      {"127.0.0.1:" + std::to_string(silent.port()), 5, "网络请求失败："},  // no scheme
      {"ftp://127.0.0.1:" + std::to_string(silent.port()), 5, "网络请求失败："},
  };
  for (const auto& r : rows) {
    auto res = cloud_request(r.base, call_of("GET", "/api/v1/auth/me", std::nullopt, std::nullopt, r.timeout));
    ASSERT_FALSE(res) << r.base;
    // rfind with position 0 succeeds only when the error starts with the expected text.
    EXPECT_EQ(res.error().rfind(r.error, 0), 0u) << r.base << ": " << res.error();
    // Rows ending in the full-width colon are prefixes only. This extra check makes sure the
    // client's reason was actually appended.
    if (r.error.ends_with("：")) {
      EXPECT_GT(res.error().size(), r.error.size()) << "the client's text follows";
    }
  }

  // A response head that arrives in time makes a response even when its body never completes.
  auto res = cloud_request(local(head_only), call_of("GET", "/x", std::nullopt, std::nullopt, 2));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, nullptr);
}

// Writes a fresh self-signed certificate into a temporary directory, for servers that speak TLS.
class CloudRelayTls : public ::testing::Test {
 protected:
  void SetUp() override { cert_ = test::SelfSignedCert::make(dir_.path()); }
  test::TempDir dir_;
  test::SelfSignedCert cert_;
};

// With a port in the base, or with a host name, the certificate is verified, so the self-signed
// one is rejected. The failure surfaces as the generic no-connection message, not a TLS-specific
// one.
TEST_F(CloudRelayTls, CertificateCheckedForHostNamesAndAddressesWithPort) {
  HttpServer server(cert_);
  server.routes().Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"pong":1})", "application/json");
  });
  ASSERT_TRUE(server.start());
  const std::string port = std::to_string(server.port());
  for (const std::string& base : {"https://127.0.0.1:" + port, "https://localhost:" + port}) {
    auto res = cloud_request(base, call_of("GET", "/api/v1/ping", std::nullopt, std::nullopt, 10));
    ASSERT_FALSE(res) << base;
    EXPECT_EQ(res.error(), kNoConnection) << base;
  }
}

// Only a bare IP base without a port skips verification, so the server must listen on 443 itself.
// The test is skipped where that port cannot be bound.
TEST_F(CloudRelayTls, BareIpBaseAcceptsAnyCertificate) {
  HttpServer server(cert_);
  server.routes().Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"pong":1})", "application/json");
  });
  if (!server.start(443)) GTEST_SKIP() << "127.0.0.1:443 cannot be bound here (in use or not permitted)";
  auto res = cloud_request("https://127.0.0.1", call_of("GET", "/api/v1/ping", std::nullopt, std::nullopt, 10));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, json({{"pong", 1}}));
}

}  // namespace
}  // namespace lark
