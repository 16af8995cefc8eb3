// ai-standin: a loopback stand-in of an OpenAI-compatible chat-completions endpoint for the tests,
// the benchmarks and local runs. It streams a scripted answer as server-sent events, one fragment
// per event, records every request it received (the key included: the tests check that the key
// the cloud enciphered is the key that arrives), and can refuse with 401 or cut a stream short.
// It never talks to anything else.
//
//   ai-standin [--port N] [--key KEY | --key-file FILE] [--answer TEXT] [--fragment-chars N]
//              [--delay-ms N]
//
// --key: the only key accepted ("Authorization: Bearer KEY"); others are answered 401. Without
// it any key passes. --key-file reads it from a file (white space around it ignored), so that it
// stays off the command line. --answer: the answer when none is queued (else a built-in Chinese text;
// a request whose system prompt asks for titles gets five titles). --fragment-chars: characters
// per fragment (default 4). --delay-ms: pause between fragments (default 15).
//
// Endpoints:
//   POST .../chat/completions   the chat request; {"stream": true} answers text/event-stream
//                               lines "data: {choices:[{delta:{content}}]}" and "data: [DONE]"
// Control (for the tests):
//   GET  /__standin/requests    every chat request in order: {path, authorization, body, outcome}
//   POST /__standin/script      {answers?: [text], fragmentChars?, delayMs?, firstDelayMs?}:
//                               answers are queued, one per request, before the default answer is
//                               used again; firstDelayMs is the wait before the first fragment
//                               (a real model's time to its first token)
//   POST /__standin/fail        {mode: "401" | "cut", after?: fragments before the cut, times?}
//   POST /__standin/reset       forgets requests, queued answers and failures
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/standin_server.h"

namespace {

using json = nlohmann::json;

const char* const kDefaultAnswer =
    "清晨的城市还没完全醒来，街角的早餐铺已经升起了热气。\n\n"
    "我们常说效率，却很少追问效率为了什么。真正值得投入的，是那些让生活更从容的小事。\n\n"
    "## 从一件小事开始\n\n"
    "每天留出十分钟，整理当天最重要的三件事，比任何复杂的方法都更容易坚持。";

const char* const kTitlesAnswer =
    "慢下来，才能走得更远\n"
    "十分钟，改变一天的节奏\n"
    "效率之外，我们真正需要什么\n"
    "一个小习惯带来的大变化\n"
    "写给忙碌的你：从一件小事开始";

struct Failure {
  std::string mode;  // "401" or "cut"
  int after = 0;     // fragments sent before a cut
  int times = 1;     // 0: every request
};

// Splits UTF-8 text into pieces of `n` code points (a character is never cut).
std::vector<std::string> fragments_of(const std::string& text, int n) {
  std::vector<std::string> out;
  std::string piece;
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    piece += text.substr(i, len);
    i += len;
    if (++count == n) {
      out.push_back(piece);
      piece.clear();
      count = 0;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

std::string event_line(const std::string& fragment) {
  json chunk = {{"id", "chatcmpl-standin"},
                {"object", "chat.completion.chunk"},
                {"choices", json::array({{{"index", 0}, {"delta", {{"content", fragment}}}}})}};
  return "data: " + chunk.dump() + "\n\n";
}

class Standin {
 public:
  Standin(std::string key, std::string answer, int fragment_chars, int delay_ms)
      : key_(std::move(key)), answer_(std::move(answer)), fragment_chars_(fragment_chars), delay_ms_(delay_ms) {}

  void install(httplib::Server& s) {
    s.Post(R"(.*/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
    s.Get("/__standin/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(json(requests_).dump(), "application/json");
    });
    s.Post("/__standin/script", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return bad(res, "need a JSON object");
      std::lock_guard lock(mu_);
      if (body.contains("answers"))
        for (const auto& a : body["answers"])
          if (a.is_string()) answers_.push_back(a.get<std::string>());
      if (body.contains("fragmentChars")) fragment_chars_ = std::max(1, body["fragmentChars"].get<int>());
      if (body.contains("delayMs")) delay_ms_ = std::max(0, body["delayMs"].get<int>());
      if (body.contains("firstDelayMs")) first_delay_ms_ = std::max(0, body["firstDelayMs"].get<int>());
      res.set_content("{}", "application/json");
    });
    s.Post("/__standin/fail", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("mode")) return bad(res, "need mode");
      Failure f{body["mode"].get<std::string>(), body.value("after", 0), body.value("times", 1)};
      if (f.mode != "401" && f.mode != "cut") return bad(res, "mode is 401 or cut");
      std::lock_guard lock(mu_);
      failures_.push_back(f);
      res.set_content("{}", "application/json");
    });
    s.Post("/__standin/reset", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.clear();
      answers_.clear();
      failures_.clear();
      res.set_content("{}", "application/json");
    });
  }

 private:
  static void bad(httplib::Response& res, const char* why) {
    res.status = 400;
    res.set_content(json{{"error", why}}.dump(), "application/json");
  }

  std::optional<Failure> take_failure() {
    if (failures_.empty()) return std::nullopt;
    Failure f = failures_.front();
    if (f.times == 1) failures_.pop_front();
    else if (f.times > 1) --failures_.front().times;
    return f;
  }

  void chat(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    std::string authorization = req.get_header_value("Authorization");
    json entry = {{"path", req.path}, {"authorization", authorization}, {"body", body.is_discarded() ? json(req.body) : body}};

    std::lock_guard lock(mu_);
    std::optional<Failure> failure = take_failure();
    if ((failure && failure->mode == "401") || (!key_.empty() && authorization != "Bearer " + key_)) {
      entry["outcome"] = "401";
      requests_.push_back(std::move(entry));
      res.status = 401;
      res.set_content(
          R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error","code":"invalid_api_key"}})",
          "application/json");
      return;
    }
    std::string answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    } else {
      answer = asks_for_titles(body) ? kTitlesAnswer : answer_;
    }
    auto pieces = std::make_shared<std::vector<std::string>>(fragments_of(answer, fragment_chars_));
    const int cut_after = failure ? failure->after : -1;
    entry["outcome"] = failure ? "cut" : "streamed";
    requests_.push_back(std::move(entry));

    const int delay = delay_ms_;
    const int first_delay = first_delay_ms_;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [pieces, cut_after, delay, first_delay, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (cut_after >= 0 && next == static_cast<std::size_t>(cut_after)) return false;  // drops the connection
          if (next < pieces->size()) {
            const int wait = next == 0 ? first_delay : delay;
            if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            std::string line = event_line((*pieces)[next++]);
            return sink.write(line.data(), line.size());
          }
          static const std::string kDone = "data: [DONE]\n\n";
          sink.write(kDone.data(), kDone.size());
          sink.done();
          return true;
        });
  }

  static bool asks_for_titles(const json& body) {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return false;
    for (const auto& m : body["messages"])
      if (m.is_object() && m.value("role", "") == "system" && m.value("content", "").find("标题") != std::string::npos)
        return true;
    return false;
  }

  std::mutex mu_;
  std::string key_;
  std::string answer_;
  int fragment_chars_;
  int delay_ms_;
  int first_delay_ms_ = 0;
  std::deque<std::string> answers_;
  std::deque<Failure> failures_;
  std::vector<json> requests_;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "ai-standin: %s\nusage: ai-standin [--port N] [--key KEY | --key-file FILE] [--answer TEXT] "
               "[--fragment-chars N] [--delay-ms N]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string key;
  std::string answer = kDefaultAnswer;
  int fragment_chars = 4;
  int delay_ms = 15;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--port") port = std::atoi(value.c_str());
    else if (arg == "--key") key = value;
    else if (arg == "--key-file") {
      std::ifstream in(value);
      if (!in) return usage(("cannot read " + value).c_str());
      std::stringstream text;
      text << in.rdbuf();
      key = text.str();
      key.erase(0, key.find_first_not_of(" \t\r\n"));
      key.erase(key.find_last_not_of(" \t\r\n") + 1);
    }
    else if (arg == "--answer") answer = value;
    else if (arg == "--fragment-chars") fragment_chars = std::max(1, std::atoi(value.c_str()));
    else if (arg == "--delay-ms") delay_ms = std::max(0, std::atoi(value.c_str()));
    else return usage(("unknown option " + arg).c_str());
  }

  const sigset_t stop_signals = lark::test::block_stop_signals();
  httplib::Server server;
  Standin standin(key, answer, fragment_chars, delay_ms);
  standin.install(server);
  return lark::test::serve_on_loopback(server, port, stop_signals, "ai-standin");
}
