// The client of the WeChat official-account API for one account (AppID): stable access tokens,
// body images, permanent cover material and the draft box.
//
// Access tokens are kept in memory per (base, AppID) until shortly before they expire, shared by
// every client of the process under a mutex, and never written anywhere. A call answered with an
// expired or invalid token (40001, 42001) fetches a fresh token and is sent once more; a busy
// answer (-1) is sent again after each of the retry delays. A client is used by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "publish/images.h"

namespace lark::publish {

inline constexpr const char* kDefaultWeChatBase = "https://api.weixin.qq.com";

// The API base from LARK_WECHAT_BASE (blanks and trailing "/" trimmed), read at each call; the
// public service when it is unset or empty.
std::string wechat_base_from_env();

// The default waits before each new attempt after a busy answer.
std::vector<std::chrono::milliseconds> default_retry_delays();

// Forgets every cached token (tests, and a changed AppSecret).
void forget_wechat_tokens();

class WeChatClient {
 public:
  WeChatClient(std::string base, std::string app_id, std::string secret,
               std::vector<std::chrono::milliseconds> retry_delays = default_retry_delays());

  // Fetches (or reuses) the access token: the first call that can fail on a wrong AppID, AppSecret
  // or IP whitelist.
  Result<std::string> ensure_token();
  // Fetches a token from WeChat even when one is cached: proves that the AppID, the AppSecret and
  // the IP whitelist are right.
  Status verify();
  // A body image (jpg/png under 1 MB) → its address on WeChat's image host.
  Result<std::string> upload_body_image(const Image& image);
  // The cover as permanent image material → its media id.
  Result<std::string> upload_cover(const Image& image);
  // One article into the draft box → the draft's media id.
  Result<std::string> add_draft(const json& article);

 private:
  struct Exchange {
    json body;  // the parsed answer
    std::int64_t errcode = 0;
    std::string errmsg;
  };
  // One request, retried while WeChat is busy. Fails only on transport failures and answers that
  // are not JSON; WeChat's own errors come back in the Exchange.
  Result<Exchange> send(const std::string& url, const std::string& content_type, const std::string& body);
  // A call that carries the access token, with one token refresh on 40001/42001.
  Result<json> call(std::string_view path, std::string_view query, const std::string& content_type,
                    const std::string& body);
  Result<std::string> fetch_token();

  std::string base_;
  std::string app_id_;
  std::string secret_;
  std::vector<std::chrono::milliseconds> retry_delays_;
};

}  // namespace lark::publish
