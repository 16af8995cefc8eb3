// wechat-standin: a loopback stand-in of the WeChat official-account API endpoints that the push
// uses, following their documented contract, for the tests, the benchmark and the interface's
// end-to-end runs. It never talks to anything else.
//
//   wechat-standin [--port N] [--account APPID:SECRET]... [--token-ttl SECONDS]
//                  [--fail ENDPOINT:ERRCODE[:TIMES]]...
//
// Endpoints (as WeChat documents them; every answer is JSON, errors as {errcode, errmsg}):
//   POST /cgi-bin/stable_token                         {grant_type, appid, secret, force_refresh}
//   POST /cgi-bin/media/uploadimg?access_token=         multipart field "media": jpg/png under 1 MB
//   POST /cgi-bin/material/add_material?access_token=&type=image   "media": bmp/png/jpg/gif, ≤ 10 MB
//   POST /cgi-bin/draft/add?access_token=               {articles: [...]}
// Control (for the tests):
//   GET  /__standin/requests   every request received, in order, with the errcode answered and
//                              the handler's own time in microseconds ("micros")
//   GET  /__standin/drafts     the drafts accepted: [{appid, media_id, article}]
//   POST /__standin/fail       {endpoint, errcode, errmsg?, times?}: the next `times` calls (0: all)
//                              of that endpoint ("*": any) answer that error
//   POST /__standin/expire-tokens   every token issued so far is expired from now on
//   POST /__standin/reset      forgets requests, drafts, rules, tokens and material
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/standin_server.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A scripted failure: calls to endpoint, or to any endpoint when it is "*", are answered with
// errcode and errmsg instead of being handled. times counts the calls left, and 0 never runs out.
struct Rule {
  std::string endpoint;
  long long errcode = 0;
  std::string errmsg;
  int times = 1;  // 0: every call
};

// An issued access token; it stays in tokens_ after a newer one becomes current, so an old token
// remains usable until its own expiry.
struct Token {
  std::string appid;
  Clock::time_point expires;
};

std::string default_errmsg(long long code) {
  static const std::map<long long, std::string> kTexts = {
      {-1, "system error"},
      {40001, "invalid credential, access_token is invalid or not latest"},
      {40002, "invalid grant_type"},
      {40004, "invalid media type"},
      {40005, "invalid file type"},
      {40007, "invalid media_id"},
      {40009, "invalid image size"},
      {40013, "invalid appid"},
      {40125, "invalid appsecret"},
      {40164, "invalid ip 203.0.113.7 ipv6 ::ffff:203.0.113.7, not in whitelist rid: 6571a3f0-1b2c3d4e"},
      {41001, "access_token missing"},
      {41002, "appid missing"},
      {41004, "appsecret missing"},
      {41005, "media data missing"},
      {42001, "access_token expired"},
      {44003, "empty news data"},
      {44004, "empty content"},
      {45002, "content size out of limit"},
      {45003, "title size out of limit"},
      {45004, "description size out of limit"},
      {45009, "reach max api daily quota limit"},
      {45110, "author size out of limit"},
      {45166, "invalid content"},
      {47001, "data format error"},
      {48001, "api unauthorized"},
      {61004, "access clientip is not registered"},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? "error" : it->second;
}

// Names the image format from its leading bytes (rfind at position 0 is a prefix test); anything
// else gives an empty string, which add_material refuses and uploadimg treats like any other
// non-jpg/png.
std::string sniff(const std::string& b) {
  if (b.rfind("\xFF\xD8\xFF", 0) == 0) return "jpg";
  if (b.rfind(std::string("\x89PNG\r\n\x1A\n", 8), 0) == 0) return "png";
  if (b.rfind("GIF87a", 0) == 0 || b.rfind("GIF89a", 0) == 0) return "gif";
  if (b.rfind("BM", 0) == 0) return "bmp";
  return "";
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "标题" is 6 bytes and counts as
// 2, so the title, author and digest limits are in characters.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class Standin {
 public:
  // accounts maps app id to secret and token_ttl is in seconds; the --fail rules come first in
  // rules_, so they are matched before any rule posted later.
  Standin(std::map<std::string, std::string> accounts, int token_ttl, std::vector<Rule> rules)
      : accounts_(std::move(accounts)), token_ttl_(token_ttl), rules_(std::move(rules)) {}

  void install(httplib::Server& s) {
    // Each API route goes through wrap, which logs it under the short name that fail rules and the
    // request log use.
    s.Post("/cgi-bin/stable_token", wrap("stable_token", [this](auto& req, json& entry) { return stable_token(req, entry); }));
    s.Post("/cgi-bin/media/uploadimg", wrap("uploadimg", [this](auto& req, json& entry) { return uploadimg(req, entry); }));
    s.Post("/cgi-bin/material/add_material",
           wrap("add_material", [this](auto& req, json& entry) { return add_material(req, entry); }));
    s.Post("/cgi-bin/draft/add", wrap("draft_add", [this](auto& req, json& entry) { return draft_add(req, entry); }));
    s.Get("/__standin/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(json(requests_).dump(), "application/json");
    });
    s.Get("/__standin/drafts", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(json(drafts_).dump(), "application/json");
    });
    s.Post("/__standin/fail", [this](const httplib::Request& req, httplib::Response& res) {
      // Parsed without exceptions: malformed JSON becomes a discarded value and gets the 400
      // below.
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("endpoint") || !body.contains("errcode")) {
        res.status = 400;
        res.set_content(R"({"error":"need endpoint and errcode"})", "application/json");
        return;
      }
      // errmsg defaults to empty, so error() falls back to the default text; times defaults to one
      // call.
      Rule rule{body["endpoint"].get<std::string>(), body["errcode"].get<long long>(), body.value("errmsg", ""),
                body.value("times", 1)};
      std::lock_guard lock(mu_);
      rules_.push_back(rule);
      res.set_content("{}", "application/json");
    });
    s.Post("/__standin/expire-tokens", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Setting the expiry to now is enough because every check treats expires <= now as expired,
      // and the next stable_token call then issues a new token.
      for (auto& [_, t] : tokens_) t.expires = Clock::now();
      res.set_content("{}", "application/json");
    });
    s.Post("/__standin/reset", [this](const httplib::Request&, httplib::Response& res) {
      // Accounts and the token lifetime survive a reset; everything a test can change is cleared,
      // current_ included, so the next fetch issues a new token.
      std::lock_guard lock(mu_);
      requests_.clear();
      drafts_.clear();
      rules_.clear();
      tokens_.clear();
      current_.clear();
      material_.clear();
      res.set_content("{}", "application/json");
    });
  }

 private:
  using Body = json;
  using Handler = std::function<Body(const httplib::Request&, json& entry)>;

  static Body error(long long code, std::string msg = {}) {
    return {{"errcode", code}, {"errmsg", msg.empty() ? default_errmsg(code) : msg}};
  }

  // Logs each call, applies the scripted failures, and times the stand-in's own work.
  httplib::Server::Handler wrap(std::string endpoint, Handler handler) {
    return [this, endpoint, handler](const httplib::Request& req, httplib::Response& res) {
      const auto start = Clock::now();
      json entry = {{"endpoint", endpoint}};
      Body answer;
      {
        std::lock_guard lock(mu_);
        // The rule lookup and the handler run under one lock, so handlers touch the maps without
        // further locking and a rule is used up together with the call it answers. A rule answers
        // before any check, so even a request with no token gets the scripted code.
        if (auto rule = take_rule(endpoint)) answer = error(rule->errcode, rule->errmsg);
        else answer = handler(req, entry);
      }
      // Success bodies carry no errcode and log 0, which gives "uploadimg:0" in the tests.
      entry["errcode"] = answer.value("errcode", 0);
      res.set_content(answer.dump(), "application/json; encoding=utf-8");
      // micros covers the rule lookup, the handling and serialising the answer, but not the wait
      // for the lock that appends the entry.
      entry["micros"] = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(entry));
    };
  }

  // The first matching rule in insertion order wins. times 1 is erased after this call, larger
  // counts drop by one, and 0 is never changed, so it answers every call; e.g. times 2 answers two
  // calls, going to 1 and then being erased.
  std::optional<Rule> take_rule(const std::string& endpoint) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (it->endpoint != endpoint && it->endpoint != "*") continue;
      Rule rule = *it;
      if (it->times == 1) rules_.erase(it);
      else if (it->times > 1) --it->times;
      return rule;
    }
    return std::nullopt;
  }

  std::string random_text(std::size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    // sizeof counts the terminating NUL, so the bound of sizeof − 2 picks only among the 63 real
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += kAlphabet[pick(rng_)];
    return s;
  }

  Body stable_token(const httplib::Request& req, json& entry) {
    json body = json::parse(req.body, nullptr, false);
    // Checks run in this order, so a wrong grant_type is reported before a missing appid, and an
    // unknown appid before any secret problem.
    if (!body.is_object()) return error(47001);
    const std::string appid = body.value("appid", "");
    // appid and forceRefresh are logged before validation, so refused calls show them too.
    entry["appid"] = appid;
    entry["forceRefresh"] = body.value("force_refresh", false);
    if (body.value("grant_type", "") != "client_credential") return error(40002);
    if (appid.empty()) return error(41002);
    auto account = accounts_.find(appid);
    if (account == accounts_.end()) return error(40013);
    const std::string secret = body.value("secret", "");
    if (secret.empty()) return error(41004);
    if (secret != account->second) return error(40125);
    // A stable token stays the same until it expires, unless a refresh is forced.
    auto cur = current_.find(appid);
    const auto now = Clock::now();
    // A new token is issued when the app has none, when its current one has expired, or when
    // force_refresh is set; otherwise the same token is returned again.
    if (cur == current_.end() || tokens_[cur->second].expires <= now || body.value("force_refresh", false)) {
      std::string token = random_text(64);
      tokens_[token] = {appid, now + std::chrono::seconds(token_ttl_)};
      current_[appid] = token;
      cur = current_.find(appid);
    }
    // expires_in is the time remaining, not the full TTL: with the default 7200 s, a repeat fetch
    // 100 s later answers 7100.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(tokens_[cur->second].expires - now).count();
    entry["token"] = cur->second;
    return {{"access_token", cur->second}, {"expires_in", left}};
  }

  // The account of a valid access token, or the error to answer.
  std::variant<std::string, Body> account_of(const httplib::Request& req, json& entry) {
    // Each API handler checks the token before anything else: a missing token gives 41001, an
    // unknown one 40001, an expired one 42001.
    if (!req.has_param("access_token")) return error(41001);
    const std::string token = req.get_param_value("access_token");
    entry["token"] = token;
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return error(40001);
    if (it->second.expires <= Clock::now()) return error(42001);
    entry["appid"] = it->second.appid;
    return it->second.appid;
  }

  // The multipart file of field "media", or the error to answer.
  std::variant<httplib::MultipartFormData, Body> media_of(const httplib::Request& req, json& entry) {
    // The content type and file details are logged before validation, so tests can inspect refused
    // uploads as well.
    entry["contentType"] = req.get_header_value("Content-Type");
    if (!req.is_multipart_form_data() || !req.has_file("media")) return error(41005);
    httplib::MultipartFormData file = req.get_file_value("media");
    entry["fileName"] = file.filename;
    entry["fileSize"] = file.content.size();
    entry["fileType"] = file.content_type;
    entry["format"] = sniff(file.content);
    return file;
  }

  Body uploadimg(const httplib::Request& req, json& entry) {
    auto account = account_of(req, entry);
    if (auto* e = std::get_if<Body>(&account)) return *e;
    auto media = media_of(req, entry);
    if (auto* e = std::get_if<Body>(&media)) return *e;
    const auto& file = std::get<httplib::MultipartFormData>(media);
    const std::string format = sniff(file.content);
    if (format != "jpg" && format != "png") return error(40005);
    // The limit is strict: 1048576 bytes (1 << 20) is refused and one byte less is accepted.
    if (file.content.size() >= (1u << 20)) return error(40009);  // "below 1 MB"
    std::string url = "http://mmbiz.qpic.cn/mmbiz_" + format + "/" + random_text(40) + "/0?wx_fmt=" + format;
    entry["url"] = url;
    return {{"url", url}};
  }

  Body add_material(const httplib::Request& req, json& entry) {
    auto account = account_of(req, entry);
    if (auto* e = std::get_if<Body>(&account)) return *e;
    if (req.get_param_value("type") != "image") return error(40004);
    auto media = media_of(req, entry);
    if (auto* e = std::get_if<Body>(&media)) return *e;
    const auto& file = std::get<httplib::MultipartFormData>(media);
    if (sniff(file.content).empty()) return error(40005);
    // Unlike uploadimg, exactly 10 MB is still accepted, and any of the four sniffed formats will
    // do.
    if (file.content.size() > (10u << 20)) return error(40009);
    std::string media_id = random_text(43);
    // Media ids are recorded per account, so draft_add accepts only covers uploaded with the same
    // app's token.
    material_[std::get<std::string>(account)].insert(media_id);
    entry["mediaId"] = media_id;
    return {{"media_id", media_id}, {"url", "http://mmbiz.qpic.cn/mmbiz_jpg/" + random_text(40) + "/0"}};
  }

  Body draft_add(const httplib::Request& req, json& entry) {
    auto account = account_of(req, entry);
    if (auto* e = std::get_if<Body>(&account)) return *e;
    const std::string appid = std::get<std::string>(account);
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("articles") || !body["articles"].is_array()) return error(47001);
    if (body["articles"].empty()) return error(44003);
    // Articles are checked in turn and the first failure is the answer; within one article the
    // title comes before the cover, so a too-long title with an unknown cover gives 45003.
    for (const auto& a : body["articles"]) {
      if (!a.is_object()) return error(47001);
      const std::string title = a.value("title", "");
      if (title.empty()) return error(44003);
      if (chars(title) > 32) return error(45003);
      if (chars(a.value("author", "")) > 16) return error(45110);
      if (chars(a.value("digest", "")) > 128) return error(45004);
      const std::string content = a.value("content", "");
      if (content.empty()) return error(44004);
      // Content is limited in bytes, unlike the character limits above.
      if (content.size() >= (1u << 20)) return error(45002);
      // material_[appid] creates an empty set for an app with no uploads, so the count is 0 and
      // 40007 is answered.
      if (!material_[appid].count(a.value("thumb_media_id", ""))) return error(40007);
    }
    std::string media_id = random_text(43);
    entry["mediaId"] = media_id;
    // Only the first article is recorded in drafts_, even when several passed the checks.
    drafts_.push_back({{"appid", appid}, {"media_id", media_id}, {"article", body["articles"][0]}});
    return {{"media_id", media_id}};
  }

  std::mutex mu_;
  std::map<std::string, std::string> accounts_;
  int token_ttl_;
  std::vector<Rule> rules_;
  // Every token issued since the last reset, keyed by its value.
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::string> current_;  // appid → its stable token
  // Per app id, the media ids add_material has issued.
  std::map<std::string, std::set<std::string>> material_;
  std::vector<json> requests_;
  std::vector<json> drafts_;
  // Seeded from the device on each run, so tokens, URLs and ids differ between runs and tests only
  // compare them with each other.
  std::mt19937_64 rng_{std::random_device{}()};
};

int usage(const char* why) {
  std::fprintf(stderr,
               "wechat-standin: %s\nusage: wechat-standin [--port N] [--account APPID:SECRET]... "
               "[--token-ttl SECONDS] [--fail ENDPOINT:ERRCODE[:TIMES]]...\n",
               why);
  // Exit status 2 for bad arguments.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int ttl = 7200;
  std::map<std::string, std::string> accounts;
  std::vector<Rule> rules;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, and this is checked before the option name, so a trailing
    // unknown option is reported as missing its value.
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--token-ttl") {
      ttl = std::atoi(value.c_str());
    } else if (arg == "--account") {
      auto colon = value.find(':');
      if (colon == std::string::npos) return usage("--account needs APPID:SECRET");
      accounts[value.substr(0, colon)] = value.substr(colon + 1);
    } else if (arg == "--fail") {
      auto a = value.find(':');
      if (a == std::string::npos) return usage("--fail needs ENDPOINT:ERRCODE[:TIMES]");
      auto b = value.find(':', a + 1);
      // Example: "uploadimg:-1:2" gives endpoint "uploadimg", errcode -1 and times 2; without a
      // second colon b is npos, substr takes the rest as the errcode and times is 1.
      Rule rule{value.substr(0, a), std::atoll(value.substr(a + 1, b - a - 1).c_str()), "",
                b == std::string::npos ? 1 : std::atoi(value.c_str() + b + 1)};
      rules.push_back(rule);
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (accounts.empty()) accounts["wx1234567890abcdef"] = "0123456789abcdef0123456789abcdef";

  const sigset_t stop_signals = lark::test::block_stop_signals();
  httplib::Server server;
  // The payload limit is set above add_material's 10 MB, so larger uploads up to this size reach
  // the handler and get its JSON 40009.
  server.set_payload_max_length(64u << 20);
  Standin standin(accounts, ttl, rules);
  standin.install(server);
  return lark::test::serve_on_loopback(server, port, stop_signals, "wechat-standin");
}
