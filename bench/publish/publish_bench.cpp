// The client's side of a push with ten body images (100 KB each) and a cover, against the WeChat
// stand-in on loopback: reading and checking the images, the token, eleven uploads and the draft.
// The stand-in reports its own handler time for every request; that time is taken off, so the
// figure ("manual_time") is the client's work plus the loopback transfers.
//
//   publish_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <chrono>

#include "publish/push.h"
#include "publish/standin_process.h"
#include "support/process.h"

namespace lark::publish {
namespace {

using Clock = std::chrono::steady_clock;

void BM_PushTenImages(benchmark::State& state) {
  test::StandinProcess standin;
  if (!standin.ok()) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  test::TempDir dir;
  std::string content = "<section style=\"font-size:16px;line-height:1.75;color:#333333;\">";
  for (int i = 0; i < 10; ++i) {
    const std::string path = dir.path() + "/image" + std::to_string(i) + ".png";
    std::string bytes = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100 * 1024, static_cast<char>('a' + i));
    test::write_file(path, bytes);
    content += "<p style=\"margin:0 0 16px;\">" + std::string(600, 'x') + "</p><p><img src=\"" + path +
               "\" style=\"max-width:100%;\"></p>";
  }
  content += "</section>";
  test::write_file(dir.path() + "/cover.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200 * 1024, 'c'));
  const ArticleFields fields{"十张图的推送", "云雀", std::nullopt, content, dir.path() + "/cover.jpg"};

  double standin_total = 0, wall_total = 0;
  for (auto _ : state) {
    standin.reset();
    forget_wechat_tokens();  // a cold token each time: the first push of a session
    const auto start = Clock::now();
    Preparation prep = prepare_article(fields);
    WeChatClient client(standin.base(), test::kStandinAppId, test::kStandinSecret);
    auto sent = send_to_wechat(client, prep.article, "", [](std::string_view, const json&) {});
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!prep.problems.empty() || !sent || sent->uploaded != 10) {
      state.SkipWithError("the push failed");
      return;
    }
    double inside = 0;
    for (const auto& r : standin.requests()) inside += r["micros"].get<double>() / 1e6;
    state.SetIterationTime(wall - inside);
    standin_total += inside;
    wall_total += wall;
  }
  state.counters["wall_ms"] = benchmark::Counter(wall_total * 1e3 / static_cast<double>(state.iterations()));
  state.counters["standin_ms"] = benchmark::Counter(standin_total * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PushTenImages)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lark::publish

BENCHMARK_MAIN();
