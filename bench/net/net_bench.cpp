// Benchmarks of the cloud link and AI streaming, against loopback servers started here.
//
//   net_bench --benchmark_filter='Relay|Curl'  relay calls beside plain curl (reused and fresh handles)
//   net_bench --benchmark_filter=Stream     100,000 fragments through the streaming command
//   net_bench --benchmark_filter=Flush      flushing 100,000 queued events: the real binary, and in
//                                           process for the peak memory it adds
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cloudlink/ai_stream.h"
#include "cloudlink/cloud_relay.h"
#include "cloudlink/telemetry_queue.h"
#include "cloudlink/loopback_server.h"
#include "support/process.h"

extern char** environ;

namespace lark {
namespace {

using Clock = std::chrono::steady_clock;

// --- Relay overhead --------------------------------------------------------------------------

// Answers every request on a connection, keeping it open, with TCP_NODELAY so that neither side
// waits on delayed acknowledgements.
test::RawServer& ping_server() {
  static test::RawServer* server = new test::RawServer([](test::RawConnection& c) {
    const std::string body = R"({"pong":true,"plan":"pro","quota":{"ai":100,"push":20}})";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    while (!c.read_request().empty()) {
      if (!c.send(response)) return;
    }
  });
  return *server;
}

std::string ping_base() { return "http://127.0.0.1:" + std::to_string(ping_server().port()); }

void BM_RelayCall(benchmark::State& state) {
  const std::string base = ping_base();
  CloudCall call{"GET", "/api/v1/ping", "token", std::nullopt, 30};
  for (auto _ : state) {
    auto r = cloud_request(base, call);
    if (!r || r->status != 200) state.SkipWithError("relay call failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RelayCall)->Iterations(1000)->Unit(benchmark::kMicrosecond);

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The floor: one curl handle kept for every request, so its connection is reused.
void BM_CurlReusedHandle(benchmark::State& state) {
  const std::string url = ping_base() + "/api/v1/ping";
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(parse_json(body));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}
BENCHMARK(BM_CurlReusedHandle)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// What libcurl alone costs with a new handle, and so a new connection, per request: the part of
// the relay's figure that its contract (a client per call) asks for.
void BM_CurlFreshHandle(benchmark::State& state) {
  const std::string url = ping_base() + "/api/v1/ping";
  std::string body;
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(parse_json(body));
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
}
BENCHMARK(BM_CurlFreshHandle)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// --- Streaming ---------------------------------------------------------------------------------

constexpr int kFragments = 100000;

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view event, const json&) override {
    if (event == "ai://delta") ++deltas;
  }
  std::atomic<long> deltas{0};
};

const std::string& stream_body() {
  static const std::string body = [] {
    std::string b;
    for (int i = 0; i < kFragments; ++i)
      b += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"字" + std::to_string(i % 10) + "\"}}]}\n\n";
    b += "data: [DONE]\n\n";
    return b;
  }();
  return body;
}

std::string sse_head() { return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"; }

void BM_StreamFragments(benchmark::State& state) {
  test::RawServer server([](test::RawConnection& c) {
    c.read_request();
    c.send(sse_head());
    c.send(stream_body());
  });
  AiStreamRequest r;
  r.provider = "openai";
  r.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
  r.model = "m";
  r.user_prompt = "hi";
  for (auto _ : state) {
    CountingSink sink;
    Status s = stream_ai_answer(r, kAiStreamLimit, sink);
    if (!s || sink.deltas != kFragments) state.SkipWithError("stream failed");
  }
  state.SetItemsProcessed(state.iterations() * kFragments);
}
BENCHMARK(BM_StreamFragments)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parsing and emitting alone, fed from memory in 16 KiB pieces as the network delivers them.
void BM_StreamDecoderOnly(benchmark::State& state) {
  const std::string& body = stream_body();
  for (auto _ : state) {
    CountingSink sink;
    AiStreamDecoder decoder("openai", sink);
    for (std::size_t at = 0; at < body.size(); at += 16384) decoder.feed(std::string_view(body).substr(at, 16384));
    if (sink.deltas != kFragments) state.SkipWithError("decoder lost fragments");
  }
  state.SetItemsProcessed(state.iterations() * kFragments);
}
BENCHMARK(BM_StreamDecoderOnly)->Unit(benchmark::kMillisecond);

// One line at a time: the server sends a line and waits for its event before the next, so each
// sample is the time from the line leaving the server to its "ai://delta" event.
class LatencySink final : public EventSink {
 public:
  void emit(std::string_view event, const json&) override {
    if (event != "ai://delta") return;
    auto now = Clock::now();
    std::lock_guard lock(mu);
    samples.push_back(std::chrono::duration<double, std::micro>(now - sent_at).count());
    seen = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point sent_at;
  bool seen = false;
  std::vector<double> samples;
};

void BM_StreamLineToEventLatency(benchmark::State& state) {
  constexpr int kLines = 2000;
  LatencySink sink;
  test::RawServer server([&](test::RawConnection& c) {
    c.read_request();
    c.send(sse_head());
    for (int i = 0; i < kLines; ++i) {
      std::unique_lock lock(sink.mu);
      sink.seen = false;
      sink.sent_at = Clock::now();
      lock.unlock();
      c.send("data: {\"choices\":[{\"delta\":{\"content\":\"字\"}}]}\n");
      lock.lock();
      sink.cv.wait(lock, [&] { return sink.seen; });
    }
  });
  AiStreamRequest r;
  r.provider = "openai";
  r.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
  for (auto _ : state) {
    if (!stream_ai_answer(r, kAiStreamLimit, sink)) state.SkipWithError("stream failed");
  }
  std::vector<double> s = sink.samples;
  std::sort(s.begin(), s.end());
  if (!s.empty()) {
    state.counters["p50_us"] = s[s.size() / 2];
    state.counters["p99_us"] = s[s.size() * 99 / 100];
    state.counters["max_us"] = s.back();
  }
}
BENCHMARK(BM_StreamLineToEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Telemetry flush ---------------------------------------------------------------------------

constexpr int kQueued = 100000;

void BM_FlushQueue(benchmark::State& state) {
  test::HttpServer server;
  std::atomic<long> received{0};
  server.routes().Post("/api/v1/events/batch", [&](const httplib::Request& req, httplib::Response& res) {
    // Counted, not parsed: the figure is the client's.
    for (std::size_t at = 0; (at = req.body.find("\"event\":\"spot_to_draft\"", at)) != std::string::npos; ++at)
      ++received;
    res.set_content("{}", "application/json");
  });
  server.start();
  test::TempDir home;
  const std::string data = home.path() + "/data";
  const std::string dir = data + "/com.larkwell.studio";
  std::string queue;
  {
    // Recorded once through the queue's own append, then copied for every iteration.
    for (int i = 0; i < 50; ++i)
      (void)append_event(dir, "spot_to_draft", json{{"spotId", "a3f0c9e2-" + std::to_string(i)}, {"score", 87}, {"domain", "科技"}});
    std::ifstream in(dir + "/" + kQueueFile, std::ios::binary);
    std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < kQueued / 50; ++i) queue += sample;
  }
  const std::string env_home = "HOME=" + home.path(), env_data = "XDG_DATA_HOME=" + data,
                    env_base = "LARK_API_BASE=" + server.base();
  for (auto _ : state) {
    std::ofstream(dir + "/" + kQueueFile, std::ios::binary) << queue;
    std::vector<std::string> args = {LARK_BINARY, "call", "flush_events", "{}"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {env_home, env_data, env_base, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) state.SkipWithError("spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("flush failed");
  }
  state.counters["events"] = kQueued;
  state.counters["queue_MiB"] = static_cast<double>(queue.size()) / (1024 * 1024);
  if (received != static_cast<long>(state.iterations()) * kQueued) state.SkipWithError("events lost");
}
BENCHMARK(BM_FlushQueue)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// The same flush inside this process: the peak memory it adds is the high-water mark of the
// resident set (reset just before) minus the resident set it started from.
void BM_FlushQueueInProcess(benchmark::State& state) {
  test::HttpServer server;
  std::atomic<long> received{0};
  server.routes().Post("/api/v1/events/batch", [&](const httplib::Request& req, httplib::Response& res) {
    received += static_cast<long>(req.body.size() > 0);
    res.set_content("{}", "application/json");
  });
  server.start();
  test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  std::string queue;
  {
    for (int i = 0; i < 50; ++i)
      (void)append_event(dir, "spot_to_draft", json{{"spotId", "a3f0c9e2-" + std::to_string(i)}, {"score", 87}, {"domain", "科技"}});
    std::ifstream in(dir / kQueueFile, std::ios::binary);
    std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < kQueued / 50; ++i) queue += sample;
  }
  double added_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(dir / kQueueFile, std::ios::binary) << queue;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    state.ResumeTiming();
    auto sent = flush_queue(dir, server.base(), std::nullopt);
    state.PauseTiming();
    if (!sent || *sent != static_cast<std::size_t>(kQueued)) state.SkipWithError("flush failed");
    added_mib = std::max(added_mib, (status_kib("VmHWM:") - before) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["events"] = kQueued;
  state.counters["peak_added_MiB"] = added_mib;
}
BENCHMARK(BM_FlushQueueInProcess)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lark

BENCHMARK_MAIN();
