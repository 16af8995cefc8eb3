// The cloud relay: every call to the cloud service passes through here.
//
// The base address comes from LARK_API_BASE, read afresh on every call, else from the built-in
// default. Each call makes its own HTTP client; nothing is shared, so calls may overlap freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"

namespace lark {

// The built-in cloud base, chosen when the program is configured (loopback unless told otherwise).
std::string_view default_cloud_base();

// The cloud base from the value of LARK_API_BASE (nothing when it is unset or not valid UTF-8):
// Unicode white space trimmed at both ends, then every trailing "/"; `fallback` when nothing
// is left.
std::string resolve_cloud_base(std::optional<std::string_view> configured,
                               std::string_view fallback = default_cloud_base());

// The base resolved from the current environment.
std::string cloud_base_from_env();

// True when the host of `base` is an IPv4 or IPv6 address in plain form, without a port or
// brackets: such a base is reached without checking the server's certificate.
bool is_bare_ip_base(std::string_view base);

// True for a non-empty HTTP method token ("GET", "get", "M-SEARCH").
bool is_method_token(std::string_view method);

struct CloudCall {
  std::string method;
  std::string path;  // appended to the base as it is
  std::optional<std::string> token;
  std::optional<std::string> body;  // JSON text
  std::uint64_t timeout_secs = 30;
};

struct CloudResponse {
  json body;  // null when empty, unreadable or not JSON
  int status = 0;
};

// Sends one call to `base` + path. Fails with the user-facing time-out or connection message, or
// "网络请求失败：" + the client's text; any response, whatever its status, is a CloudResponse.
Result<CloudResponse> cloud_request(std::string_view base, CloudCall call);

Result<json> cmd_cloud_http_request(const Args& args, CommandContext& ctx);

}  // namespace lark
