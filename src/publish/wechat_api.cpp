/*
 * Talks to the WeChat API for one AppID. send posts a body and retries while WeChat answers busy.
 * fetch_token and ensure_token obtain access tokens and cache them in a process-wide map shared by
 * every WeChatClient. call adds the token to a path and retries once with a new token on a token
 * error. The upload and draft methods build their bodies, go through call, and then pick one
 * string from the answer.
 */
#include "publish/wechat_api.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "cloudlink/cloud_relay.h"
#include "cloudlink/http_client.h"
#include "base/utf8.h"
#include "publish/wechat_errors.h"

namespace lark::publish {
namespace {

using Clock = std::chrono::steady_clock;

struct CachedToken {
  std::string token;
  Clock::time_point good_until;
};

std::mutex g_tokens_mu;
// Guarded by g_tokens_mu; keying by base as well as AppID keeps tokens from different servers
// apart for the same AppID.
std::map<std::string, CachedToken> g_tokens;  // by base + "\n" + AppID

std::string cache_key(const std::string& base, const std::string& app_id) { return base + "\n" + app_id; }

// Tokens are reused until shortly before WeChat's expiry: five minutes, or a quarter of a short
// lifetime, so that a token is never sent in its last moments.
Clock::duration usable_for(std::int64_t expires_in) {
  // Example: expires_in 7200 gives a margin of 300 and 6900 s of use, and 100 gives a margin of 25
  // and 75 s. A value of 0 or less gives 0, so the token is cached already expired and the next
  // ensure_token fetches again.
  const std::int64_t margin = std::min<std::int64_t>(300, expires_in / 4);
  return std::chrono::seconds(std::max<std::int64_t>(0, expires_in - margin));
}

std::string errmsg_of(const json& body) {
  auto it = body.find("errmsg");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t errcode_of(const json& body) {
  auto it = body.find("errcode");
  return it != body.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

Result<std::string> string_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
    return fail(std::string("微信的应答缺少 ") + name + "，请稍后再推送");
  return it->get<std::string>();
}

}  // namespace

std::string wechat_base_from_env() {
  const char* value = std::getenv("LARK_WECHAT_BASE");
  // LARK_WECHAT_BASE, when set, goes through the same resolution as the cloud base; otherwise
  // kDefaultWeChatBase is used.
  return resolve_cloud_base(value ? std::optional<std::string_view>(value) : std::nullopt, kDefaultWeChatBase);
}

std::vector<std::chrono::milliseconds> default_retry_delays() {
  using std::chrono::milliseconds;
  // One delay per retry: a busy answer is retried at most three times, waiting 300 ms, 1 s and 3
  // s.
  return {milliseconds(300), milliseconds(1000), milliseconds(3000)};
}

void forget_wechat_tokens() {
  std::lock_guard lock(g_tokens_mu);
  g_tokens.clear();
}

WeChatClient::WeChatClient(std::string base, std::string app_id, std::string secret,
                           std::vector<std::chrono::milliseconds> retry_delays)
    : base_(std::move(base)), app_id_(std::move(app_id)), secret_(std::move(secret)),
      retry_delays_(std::move(retry_delays)) {}

Result<WeChatClient::Exchange> WeChatClient::send(const std::string& url, const std::string& content_type,
                                                  const std::string& body) {
  // A fresh HTTP client is made for every attempt. Only WeChat's busy errcode leads to another
  // attempt; network failures and unreadable answers return at once.
  for (std::size_t attempt = 0;; ++attempt) {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(8);
    options.total_timeout = std::chrono::seconds(60);
    auto client = make_http_client(options);
    if (!client) return client.take_error();
    HttpRequest request{"POST", url, {{"Content-Type", content_type}}, body};
    std::string text;
    HttpOutcome outcome = (*client)->send(request, {nullptr, [&](std::string_view chunk) { text.append(chunk); }});
    if (!outcome.status || outcome.error) {
      const HttpFailure kind = outcome.error ? outcome.error->kind : HttpFailure::Other;
      if (kind == HttpFailure::Timeout) return fail("连接微信服务器超时，请检查网络后重试");
      if (kind == HttpFailure::Connect) return fail("连不上微信服务器，请检查网络后重试");
      return fail("与微信服务器通信失败：" + (outcome.error ? outcome.error->text : std::string()));
    }
    json answer = parse_json(decode_utf8_lossy(text));
    // An answer is accepted only as HTTP 200 with a JSON object. Errors that WeChat reports inside
    // such an object are left in errcode for the callers.
    if (*outcome.status != 200 || !answer.is_object())
      return fail("微信服务器返回了无法识别的应答（HTTP " + std::to_string(*outcome.status) + "），请稍后再推送");
    Exchange ex{std::move(answer), 0, {}};
    ex.errcode = errcode_of(ex.body);
    ex.errmsg = errmsg_of(ex.body);
    // Example with the default delays: attempts 0, 1 and 2 sleep and retry, and attempt 3 returns
    // the busy answer as it is.
    if (ex.errcode == kWeChatBusy && attempt < retry_delays_.size()) {
      std::this_thread::sleep_for(retry_delays_[attempt]);
      continue;
    }
    return ex;
  }
}

Result<std::string> WeChatClient::fetch_token() {
  const json request = {{"grant_type", "client_credential"}, {"appid", app_id_}, {"secret", secret_},
                        {"force_refresh", false}};
  auto ex = send(base_ + "/cgi-bin/stable_token", "application/json", to_text(request));
  if (!ex) return ex.take_error();
  // A non-zero errcode fails with the sentence wechat_error_message builds for it, which is how
  // verify reports why no token was issued.
  if (ex->errcode != 0) return fail(wechat_error_message(ex->errcode, ex->errmsg));
  auto token = string_member(ex->body, "access_token");
  if (!token) return token.take_error();
  auto expires = ex->body.find("expires_in");
  const std::int64_t expires_in =
      expires != ex->body.end() && expires->is_number_integer() ? expires->get<std::int64_t>() : 0;
  std::lock_guard lock(g_tokens_mu);
  // The cache is written only after a token was received, and it replaces any earlier entry for
  // this base and AppID.
  g_tokens[cache_key(base_, app_id_)] = {*token, Clock::now() + usable_for(expires_in)};
  return token;
}

Result<std::string> WeChatClient::ensure_token() {
  {
    std::lock_guard lock(g_tokens_mu);
    auto it = g_tokens.find(cache_key(base_, app_id_));
    // The lock is released before fetch_token, which takes it again to store the new token.
    if (it != g_tokens.end() && Clock::now() < it->second.good_until) return it->second.token;
  }
  return fetch_token();
}

Status WeChatClient::verify() {
  // Always fetches instead of reading the cache, and refreshes the cached token as a side effect.
  auto token = fetch_token();
  if (!token) return token.take_error();
  return {};
}

Result<json> WeChatClient::call(std::string_view path, std::string_view query, const std::string& content_type,
                                const std::string& body) {
  auto token = ensure_token();
  // The token's result is checked inside the loop so that a failed refresh is returned the same
  // way as a failed first fetch.
  for (bool refreshed = false;;) {
    if (!token) return token.take_error();
    std::string url = base_ + std::string(path) + "?access_token=" + *token;
    if (!query.empty()) url += "&" + std::string(query);
    auto ex = send(url, content_type, body);
    if (!ex) return ex.take_error();
    if (ex->errcode == 0) return std::move(ex->body);
    // refreshed limits this to one retry; a second token error falls through to the error
    // sentence.
    if (is_token_error(ex->errcode) && !refreshed) {
      // The cached token ran out or was replaced elsewhere: a stable token fetched now is current.
      {
        std::lock_guard lock(g_tokens_mu);
        g_tokens.erase(cache_key(base_, app_id_));
      }
      refreshed = true;
      token = fetch_token();
      continue;
    }
    return fail(wechat_error_message(ex->errcode, ex->errmsg));
  }
}

Result<std::string> WeChatClient::upload_body_image(const Image& image) {
  MultipartBody part = multipart_file("media", image);
  // The body-image endpoint answers with a url that goes into the HTML, whereas the cover goes to
  // material and answers with a media_id.
  auto answer = call("/cgi-bin/media/uploadimg", "", part.content_type, part.body);
  if (!answer) return answer.take_error();
  return string_member(*answer, "url");
}

Result<std::string> WeChatClient::upload_cover(const Image& image) {
  MultipartBody part = multipart_file("media", image);
  auto answer = call("/cgi-bin/material/add_material", "type=image", part.content_type, part.body);
  if (!answer) return answer.take_error();
  return string_member(*answer, "media_id");
}

Result<std::string> WeChatClient::add_draft(const json& article) {
  const json request = {{"articles", json::array({article})}};
  auto answer = call("/cgi-bin/draft/add", "", "application/json", to_text(request));
  if (!answer) return answer.take_error();
  return string_member(*answer, "media_id");
}

}  // namespace lark::publish
