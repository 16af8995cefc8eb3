// The AI streaming command against local event-stream servers: fragments as events in stream
// order, bodies split at every byte, line endings, failures by status, stalls, and streams that
// run beside other task commands.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/command_table.h"
#include "cloudlink/ai_stream.h"
#include "command/dispatcher.h"
#include "cloudlink/loopback_server.h"
#include "support/collecting_event_sink.h"
#include "support/process.h"

namespace lark {
namespace {

using test::RawConnection;
using test::RawServer;
using Events = std::vector<std::pair<std::string, json>>;

const std::string kExample =
    "data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}\n"
    "data: [DONE]\n";

Events deltas(std::vector<std::string> texts, bool done) {
  Events e;
  for (auto& t : texts) e.emplace_back("ai://delta", t);
  if (done) e.emplace_back("ai://done", nullptr);
  return e;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

TEST(AiStreamDecoder, SameEventsWhereverTheBodyIsCut) {
  for (const std::string& body : {kExample, replace_all(kExample, "\n", "\r\n")}) {
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      CollectingEventSink sink;
      AiStreamDecoder decoder("openai", sink);
      decoder.feed(body.substr(0, cut));
      decoder.feed(body.substr(cut));
      ASSERT_EQ(sink.events(), deltas({"你", "好"}, false)) << "cut at byte " << cut;
    }
    CollectingEventSink sink;
    AiStreamDecoder decoder("openai", sink);
    for (char c : body) decoder.feed(std::string_view(&c, 1));
    EXPECT_EQ(sink.events(), deltas({"你", "好"}, false));
  }
}

TEST(AiStreamDecoder, UnfinishedLastLineAndBrokenBytes) {
  CollectingEventSink sink;
  AiStreamDecoder decoder("claude", sink);
  decoder.feed("data: {\"delta\":{\"text\":\"a\xE4\xBD\"}}\n");     // a truncated 你 inside the text
  decoder.feed("data: {\"delta\":{\"text\":\"never\"}}");           // no line feed: never parsed
  EXPECT_EQ(sink.events(), deltas({"a\uFFFD"}, false));
}

// Serves one response per connection: `head`, then the body pieces with a short pause between
// them (so that most arrive as separate reads), then closes. Keeps the last request.
class StreamServer {
 public:
  StreamServer(std::string head, std::vector<std::string> pieces)
      : server_([this, head, pieces](RawConnection& c) {
          std::string request = c.read_request();
          {
            std::lock_guard lock(mu_);
            request_ = request;
          }
          c.send(head);
          for (const auto& p : pieces) {
            c.send(p);
            if (pieces.size() > 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
        }) {}
  std::string url(const std::string& path = "/v1/chat/completions") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  std::mutex mu_;
  std::string request_;
  RawServer server_;
};

std::string sse_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
}

std::string chunked_head() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Each byte of `body` as its own chunk of the chunked transfer coding, then the last chunk.
std::vector<std::string> chunk_each_byte(const std::string& body) {
  std::vector<std::string> pieces;
  for (char c : body) pieces.push_back("1\r\n" + std::string(1, c) + "\r\n");
  pieces.push_back("0\r\n\r\n");
  return pieces;
}

AiStreamRequest request_to(const std::string& url, const std::string& provider = "openai") {
  AiStreamRequest r;
  r.provider = provider;
  r.endpoint = url;
  r.model = "m";
  r.api_key = "sk-test";
  r.user_prompt = "你好";
  return r;
}

struct StreamResult {
  Status status;
  Events events;
};

StreamResult stream(const AiStreamRequest& r, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  CollectingEventSink sink;
  Status s = stream_ai_answer(r, limit, sink);
  return {s, sink.events()};
}

const std::string kAnthropicStream =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\",\"type\":\"message\",\"role\":\"assistant\","
    "\"content\":[],\"model\":\"claude-x\",\"stop_reason\":null,\"stop_sequence\":null,"
    "\"usage\":{\"input_tokens\":25,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"春眠\"}}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"不觉晓\"}}\n\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
    "\"usage\":{\"output_tokens\":15}}\n\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n\n";

const std::string kOpenAiStream =
    "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1694268190,\"model\":\"m\","
    "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1694268190,\"model\":\"m\","
    "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hello\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1694268190,\"model\":\"m\","
    "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"，世界😀\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1694268190,\"model\":\"m\","
    "\"choices\":[{\"index\":0,\"delta\":{},\"logprobs\":null,\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

TEST(AiStream, SuccessfulStreams) {
  struct Row {
    std::string name, provider, head;
    std::vector<std::string> pieces;
    Events events;
  };
  const std::vector<Row> rows = {
      {"example in one piece", "openai", sse_head(), {kExample}, deltas({"你", "好"}, true)},
      {"every byte its own chunk", "openai", chunked_head(), chunk_each_byte(kExample), deltas({"你", "好"}, true)},
      {"CRLF line ends", "openai", sse_head(), {replace_all(kExample, "\n", "\r\n")}, deltas({"你", "好"}, true)},
      {"last line without line feed", "openai", sse_head(),
       {"data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}"},
       deltas({"你"}, true)},
      {"plain JSON body", "openai",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n",
       {R"({"choices":[{"message":{"content":"x"}}]})"}, deltas({}, true)},
      {"empty body", "openai", "HTTP/1.1 204 No Content\r\n\r\n", {}, deltas({}, true)},
      {"anthropic event sequence", "claude", sse_head(), {kAnthropicStream}, deltas({"春眠", "不觉晓"}, true)},
      {"anthropic, every byte its own chunk", "Anthropic", chunked_head(), chunk_each_byte(kAnthropicStream),
       deltas({"春眠", "不觉晓"}, true)},
      {"openai-compatible chunks", "openai", sse_head(), {kOpenAiStream}, deltas({"Hello", "，世界😀"}, true)},
      {"error event inside a 2xx stream", "claude", sse_head(),
       {"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n"}, deltas({}, true)},
  };
  for (const auto& r : rows) {
    StreamServer server(r.head, r.pieces);
    auto result = stream(request_to(server.url(), r.provider));
    EXPECT_TRUE(result.status) << r.name << ": " << result.status.error();
    EXPECT_EQ(result.events, r.events) << r.name;
  }
}

TEST(AiStream, RequestCarriesTheFamilyBodyAndHeaders) {
  StreamServer server(sse_head(), {kExample});
  AiStreamRequest r = request_to(server.url("/v1/messages?beta=true"), "claude");
  r.system_prompt = "你是编辑";
  ASSERT_TRUE(stream(r).status);
  const std::string request = server.request();
  EXPECT_EQ(request.rfind("POST /v1/messages?beta=true HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nx-api-key: sk-test\r\nanthropic-version: 2023-06-01\r\ncontent-type: application/json\r\n"),
            std::string::npos)
      << request;
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  EXPECT_EQ(body,
            R"({"max_tokens":4096,"messages":[{"content":"你好","role":"user"}],"model":"m","stream":true,"system":"你是编辑","temperature":0.75})");
}

TEST(AiStream, FailuresWithAResponse) {
  const std::string thousand(1000, 'x');
  const std::string cut_inside = std::string(399, 'a') + "你好";  // byte 400 falls inside 你
  struct Row {
    int status;
    std::string reason, body, error;
  };
  const std::vector<Row> rows = {
      {401, "Unauthorized", R"({"error":"bad key"})", R"(HTTP 401 Unauthorized: {"error":"bad key"})"},
      {500, "Internal Server Error", thousand, "HTTP 500 Internal Server Error: " + thousand.substr(0, 400)},
      {503, "Service Unavailable", "", "HTTP 503 Service Unavailable: "},
      {500, "Oops", cut_inside, "HTTP 500 Internal Server Error: " + std::string(399, 'a')},
      {599, "Whatever", "x", "HTTP 599 <unknown status code>: x"},
      {429, "Slow Down", "限流", "HTTP 429 Too Many Requests: 限流"},
      {302, "Found", "data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n", "HTTP 302 Found: data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n"},
  };
  for (const auto& r : rows) {
    StreamServer server(test::http_response(r.status, r.reason, r.body), {});
    auto result = stream(request_to(server.url()));
    ASSERT_FALSE(result.status) << r.status;
    EXPECT_EQ(result.status.error(), r.error);
    EXPECT_TRUE(result.events.empty()) << r.status;
  }
}

TEST(AiStream, FailuresBeforeAResponse) {
  RawServer hangs_up([](RawConnection& c) { c.read_request(); });
  const std::vector<std::string> endpoints = {
      "not a url",
      "/v1/chat/completions",
      "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/v1",
      "http://127.0.0.1:" + std::to_string(hangs_up.port()) + "/v1",
  };
  for (const auto& endpoint : endpoints) {
    auto result = stream(request_to(endpoint));
    ASSERT_FALSE(result.status) << endpoint;
    EXPECT_EQ(result.status.error().rfind("请求失败: ", 0), 0u) << result.status.error();
    EXPECT_GT(result.status.error().size(), std::string("请求失败: ").size());
    EXPECT_TRUE(result.events.empty());
  }
}

TEST(AiStream, StallRunsOutOfTimeKeepingEmittedFragments) {
  RawServer stalls([](RawConnection& c) {
    c.read_request();
    c.send(sse_head() + "data: {\"choices\":[{\"delta\":{\"content\":\"先\"}}]}\n");
    c.wait_closed();
  });
  auto result = stream(request_to("http://127.0.0.1:" + std::to_string(stalls.port()) + "/v1"),
                       std::chrono::milliseconds(2000));
  ASSERT_FALSE(result.status);
  EXPECT_NE(result.status.error().find("timed out"), std::string::npos) << result.status.error();
  EXPECT_EQ(result.status.error().find("请求失败"), std::string::npos) << result.status.error();
  EXPECT_EQ(result.events, deltas({"先"}, false));
}

class FixedPaths final : public PathService {
 public:
  explicit FixedPaths(std::string dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> data_dir() const override { return std::filesystem::path(dir_) / "data"; }
  Result<std::filesystem::path> cache_dir() const override { return std::filesystem::path(dir_) / "cache"; }
  Result<std::filesystem::path> log_dir() const override { return std::filesystem::path(dir_) / "logs"; }
  std::filesystem::path download_dir() const override { return {}; }

 private:
  std::string dir_;
};

TEST(AiStreamCommand, ArgumentsAndDefaultsThroughTheDispatcher) {
  StreamServer server(sse_head(), {kExample});
  test::TempDir tmp;
  FixedPaths paths(tmp.path());
  CollectingEventSink sink;
  TaskRuntime runtime;
  Dispatcher dispatcher(command_table(), paths, sink, runtime);
  json args = {{"provider", "openai"}, {"endpoint", server.url()}, {"model", "m"}, {"apiKey", "k"},
               {"systemPrompt", nullptr}, {"userPrompt", "hi"}};
  auto r = dispatcher.call("call_ai_stream", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(sink.events(), deltas({"你", "好"}, true));
  const std::string request = server.request();
  EXPECT_NE(request.find("\r\nauthorization: Bearer k\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":0.75})");

  args["maxTokens"] = 4294967296ull;
  auto too_big = dispatcher.call("call_ai_stream", args);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(),
            "invalid args `maxTokens` for command `call_ai_stream`: invalid value: integer `4294967296`, expected u32");
}

TEST(AiStreamCommand, ALongStreamHoldsBackNoOtherTaskCommand) {
  std::promise<void> requested;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  RawServer held([&](RawConnection& c) {
    c.read_request();
    c.send(sse_head() + "data: {\"choices\":[{\"delta\":{\"content\":\"慢\"}}]}\n");
    requested.set_value();
    released.wait();
    c.send("data: {\"choices\":[{\"delta\":{\"content\":\"完\"}}]}\n");
  });
  StreamServer quick(sse_head(), {kExample});
  test::TempDir tmp;
  FixedPaths paths(tmp.path());
  CollectingEventSink sink;
  TaskRuntime runtime;
  Dispatcher dispatcher(command_table(), paths, sink, runtime);
  auto args = [](const std::string& url) {
    return json{{"provider", "openai"}, {"endpoint", url}, {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "hi"}};
  };

  std::promise<Result<json>> slow_answer;
  dispatcher.dispatch("call_ai_stream", args("http://127.0.0.1:" + std::to_string(held.port()) + "/v1"),
                      [&](Result<json> r) { slow_answer.set_value(std::move(r)); });
  requested.get_future().wait();

  // While the first stream waits on its server, other task commands run to their end.
  EXPECT_TRUE(dispatcher.call("call_ai_stream", args(quick.url())));
  EXPECT_TRUE(dispatcher.call("detect_system_proxy", json::object()));
  EXPECT_TRUE(dispatcher.call("track_event", json{{"event", "still-responsive"}}));
  auto pending = slow_answer.get_future();
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.set_value();
  auto slow = pending.get();
  ASSERT_TRUE(slow) << slow.error();
  Events events = sink.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Events::value_type("ai://delta", "慢"));
  EXPECT_EQ(events.back(), Events::value_type("ai://done", nullptr));
  EXPECT_EQ(std::count(events.begin(), events.end(), Events::value_type("ai://delta", "完")), 1);
}

}  // namespace
}  // namespace lark
