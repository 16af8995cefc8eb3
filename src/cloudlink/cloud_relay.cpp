/*
 * Resolves the cloud base address and sends each cloud call through a fresh HTTP client, turning
 * transport failures into user-facing messages and any response into a status plus a JSON body.
 * cloud_request checks the method, joins base and path by plain concatenation, adds bearer and
 * content-type headers, and buffers the body before decoding and parsing it.
 * cmd_cloud_http_request maps command arguments onto a CloudCall and reads the base from the
 * environment on every call.
 */
#include "cloudlink/cloud_relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "cloudlink/http_client.h"
#include "base/utf8.h"

namespace lark {
namespace {

// Applies to reaching the server only; the per-call total limit comes from the call's
// timeout_secs.
constexpr std::chrono::seconds kConnectLimit{8};
constexpr std::uint64_t kDefaultTimeoutSecs = 30;

bool is_plain_ip(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::chrono::milliseconds limit_of(std::uint64_t secs) {
  // Capping the seconds keeps the multiplication by 1000 within int64, so even UINT64_MAX seconds
  // yields a finite limit instead of overflowing; 30 seconds becomes 30000 ms.
  constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)) * 1000);
}

}  // namespace

std::string_view default_cloud_base() { return LARK_DEFAULT_API_BASE; }

std::string resolve_cloud_base(std::optional<std::string_view> configured, std::string_view fallback) {
  if (configured && is_valid_utf8(*configured)) {
    std::string_view base = trim_unicode_space(*configured);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (!base.empty()) return std::string(base);
  }
  return std::string(fallback);
}

std::string cloud_base_from_env() {
  const char* value = std::getenv("LARK_API_BASE");
  return resolve_cloud_base(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool is_bare_ip_base(std::string_view base) {
  auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = base.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find("://"));
  rest = rest.substr(0, rest.find('/'));
  return is_plain_ip(std::string(rest));
}

bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Besides letters and digits, only the punctuation allowed in an HTTP token passes.
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

Result<CloudResponse> cloud_request(std::string_view base, CloudCall call) {
  HttpClientOptions options;
  options.connect_timeout = kConnectLimit;
  options.total_timeout = limit_of(call.timeout_secs);
  // Certificate checks are dropped only when the host is a plain IP address.
  options.verify_tls = !is_bare_ip_base(base);
  auto client = make_http_client(options);
  if (!client) return client.take_error();

  if (!is_method_token(call.method)) return fail("invalid HTTP method");
  HttpRequest request;
  request.method = call.method;
  request.url = std::string(base) + call.path;
  if (call.token) request.headers.emplace_back("Authorization", "Bearer " + *call.token);
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(call.body);  // a telemetry batch can be megabytes: no copy
  }

  std::string text;
  // Every body chunk is collected whatever the status, so error responses also return their JSON.
  HttpOutcome outcome = (*client)->send(request, {nullptr, [&](std::string_view chunk) { text.append(chunk); }});
  // Without a status no final response head arrived, so the error kind picks the message.
  if (!outcome.status) {
    const HttpError& e = *outcome.error;
    switch (e.kind) {
      case HttpFailure::Timeout:
        return fail("连接云端超时（" + std::to_string(call.timeout_secs) + " 秒无响应），请检查网络后重试");
      case HttpFailure::Connect:
        return fail("连不上云端服务器，请检查网络后重试");
      case HttpFailure::Other:
        return fail("网络请求失败：" + e.text);
    }
  }
  CloudResponse response;
  response.status = *outcome.status;
  // A body that could not be read completely counts as empty.
  if (!outcome.error && !text.empty()) response.body = parse_json(decode_utf8_lossy(text));
  // Text that does not parse as JSON becomes null rather than a discarded value.
  if (response.body.is_discarded()) response.body = nullptr;
  return response;
}

Result<json> cmd_cloud_http_request(const Args& args, CommandContext&) {
  CloudCall call;
  call.method = args.str("method");
  call.path = args.str("path");
  call.token = args.opt_str("token");
  if (json body = args.any("body"); !body.is_null()) call.body = to_text(body);
  // Without timeoutSecs the call gets 30 seconds in total.
  call.timeout_secs = args.opt_uint("timeoutSecs").value_or(kDefaultTimeoutSecs);
  auto response = cloud_request(cloud_base_from_env(), std::move(call));
  if (!response) return response.take_error();
  return json{{"body", std::move(response->body)}, {"status", response->status}};
}

}  // namespace lark
