// Throughput of the text tools on an 8 MiB article of mixed Chinese and Latin text with Markdown
// markers and noise lines, each beside a baseline that only decodes the UTF-8 and counts code
// points; then the wall time of `larkwell-studio call count_words @FILE` on the same article.
//
//   text_bench [--cli=PATH_TO_larkwell-studio | --no-cli] [--write-article=FILE.json] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "text/clean.h"
#include "text/inspect.h"
#include "base/json.h"
#include "text/unicode_chars.h"

// Passed to posix_spawn so that the command line inherits this process's environment.
extern char** environ;

namespace {

// This is 8,388,608 bytes. The article ends with the first paragraph that reaches this size, so it
// is slightly larger.
constexpr std::size_t kArticleBytes = 8u << 20;

// A reproducible article: paragraphs of Chinese sentences with Latin words, numbers and
// full-width punctuation; headings, quotes, lists and bold markers; separator, follow-us and
// caption lines; blank lines and ideographic indentation.
std::string make_article() {
  // The fixed seed makes every run produce the same article, so throughputs can be compared across
  // runs.
  std::mt19937 rng(20261212);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  const std::vector<std::string> han = {"云", "雀", "文", "章", "写", "作", "公", "众", "号", "读", "者", "内", "容",
                                        "发", "布", "数", "据", "分", "析", "时", "间", "我", "们", "的", "是", "在",
                                        "一", "个", "有", "这", "中", "国", "人", "大", "为", "上", "生", "年", "来"};
  const std::vector<std::string> latin = {"AI", "Markdown", "WeChat", "2026", "GPT", "iPhone", "API", "SQLite",
                                          "3.14", "v2", "hello", "world", "OK"};
  const std::vector<std::string> punct = {"，", "，", "、", "：", "；", "“", "”", "（", "）"};
  const std::vector<std::string> ends = {"。", "。", "。", "！", "？", "……", "."};
  const std::vector<std::string> noise = {"———", "——————", "***", "---", "· · ·", "▌", "扫码关注我们",
                                          "▲ 点击上方蓝字关注", "长按识别二维码", "## 推荐阅读", "阅读原文",
                                          "来源：网络，侵删", "😀😀😀"};
  auto sentence = [&] {
    std::string s;
    // Each sentence has 8 to 47 tokens: 78% Han characters, 10% Latin words padded with spaces and
    // 12% punctuation, followed by one sentence ending.
    const int n = 8 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 100;
      if (r < 78) s += pick(han);
      else if (r < 88) s += " " + pick(latin) + " ";
      else s += pick(punct);
    }
    return s + pick(ends);
  };
  std::string out = "# 云雀 Studio 写作实践：从草稿到发布\n\n";
  while (out.size() < kArticleBytes) {
    // The paragraph kinds are 6% heading, 8% noise line, 6% quote, 8% numbered list of three
    // bold-led items, 4% two-item bullet list, and 68% body paragraph with ideographic indentation
    // and 1 to 6 sentences.
    const unsigned r = rng() % 100;
    if (r < 6) {
      out += "## 第" + std::to_string(rng() % 100) + "节 " + sentence() + "\n\n";
    } else if (r < 14) {
      out += pick(noise) + "\n";
    } else if (r < 20) {
      out += "> " + sentence() + "\n\n";
    } else if (r < 28) {
      for (int i = 1; i <= 3; ++i) out += std::to_string(i) + ". **" + sentence() + "** " + sentence() + "\n";
      out += "\n";
    } else if (r < 32) {
      out += "- " + sentence() + "\n- " + sentence() + "\n\n";
    } else {
      out += "　　";
      const int n = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) out += sentence();
      out += "\n\n";
    }
  }
  return out;
}

const std::string& article() {
  // The article is built on the first call. main's first call happens before the benchmarks run,
  // so generating it is never timed.
  static const std::string text = make_article();
  return text;
}

void BM_Baseline(benchmark::State& state) {
  const std::string& text = article();
  for (auto _ : state) {
    std::size_t count = 0;
    char32_t mix = 0;
    // The count goes up once per decoded code point, and XOR-ing the code points keeps the
    // decoding from being optimized away. The loop relies on next_char advancing i by at least one
    // byte per call.
    for (std::size_t i = 0; i < text.size(); ++count) mix ^= lark::next_char(text, i);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(mix);
  }
  // Every benchmark counts the whole article per iteration, so their bytes_per_second counters can
  // be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WordCount(benchmark::State& state) {
  const std::string& text = article();
  for (auto _ : state) benchmark::DoNotOptimize(lark::word_count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Clean(benchmark::State& state) {
  const std::string& text = article();
  for (auto _ : state) benchmark::DoNotOptimize(lark::clean(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Inspect(benchmark::State& state) {
  const std::string& text = article();
  for (auto _ : state) benchmark::DoNotOptimize(lark::inspect(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Medians of five runs: the machine is shared, and a single run can land on a busy moment.
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WordCount)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints as usual and keeps each benchmark's throughput (the median when repeated, in MB/s of
// CPU time) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> mb_per_s;
  // With repetitions and aggregates only, the median row is kept; without repetitions, the plain
  // run is kept. Dividing bytes_per_second by 1e6 gives decimal MB/s, keyed by the function name.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      if (run.aggregate_name.empty() || run.aggregate_name == "median") {
        mb_per_s[run.run_name.function_name] = it->second.value / 1e6;
      }
    }
  }
};

bool write_article_json(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << lark::to_text(lark::json{{"text", article()}});
  return static_cast<bool>(out);
}

// Wall and CPU time (user + system) of the command line over five runs, its output discarded.
// On a shared machine the wall time includes waiting for a core; the CPU time does not.
void time_cli(const std::string& binary) {
  if (!std::filesystem::exists(binary)) {
    std::printf("\nlarkwell-studio not found at %s; build it or pass --cli=PATH\n", binary.c_str());
    return;
  }
  const std::string file = (std::filesystem::temp_directory_path() / "lark-text-bench-article.json").string();
  if (!write_article_json(file)) return;
  const std::string at_file = "@" + file;
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("call"),
                             const_cast<char*>("count_words"), const_cast<char*>(at_file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is redirected to /dev/null at every spawn, so printing the result
  // does not add to the time.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<double> wall, cpu;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // A spawn failure or a failed run stops the loop, leaving fewer than five samples, so no
    // summary is printed.
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) break;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("\nlarkwell-studio call count_words failed\n");
      break;
    }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The child's user and system time are summed: whole seconds plus microseconds divided by 1e6.
    cpu.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (wall.size() == 5) {
    // After sorting five samples, index 2 is the median and index 0 is the best.
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("\nlarkwell-studio call count_words @FILE (%.1f MiB argument file), 5 runs (limit 0.5 s):\n"
                "  wall time median %.3f s (best %.3f s), CPU time median %.3f s (best %.3f s)\n",
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), wall[2], wall[0], cpu[2], cpu[0]);
  }
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cli = LARK_BINARY;
  std::vector<char*> rest;
  // The loop starts at 0 so that argv[0] stays first in rest, as Initialize expects. Our own flags
  // are taken out so ReportUnrecognizedArguments does not reject them, and --write-article exits
  // before any benchmark runs.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--cli=", 0) == 0) {
      cli = arg.substr(6);
    } else if (arg == "--no-cli") {
      cli.clear();
    } else if (arg.rfind("--write-article=", 0) == 0) {
      return write_article_json(arg.substr(16)) ? 0 : 1;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  // Initialize removes the flags it consumes and lowers rest_count to match.
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

  std::printf("article: %zu bytes, %zu code points\n", article().size(), lark::text::char_count(article()));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // operator[] inserts 0 when the baseline was filtered out, and the check below then skips every
  // ratio.
  const double base = reporter.mb_per_s["BM_Baseline"];
  if (base > 0) {
    std::printf("\nthroughput against the decode-only baseline (%.0f MB/s):\n", base);
    const struct {
      const char* name;
      const char* label;
      double target;
    } rows[] = {{"BM_WordCount", "word_count", 2}, {"BM_Clean", "clean", 4}, {"BM_Inspect", "inspect", 4}};
    for (const auto& row : rows) {
      auto it = reporter.mb_per_s.find(row.name);
      if (it == reporter.mb_per_s.end() || it->second <= 0) continue;
      // The ratio is the baseline's throughput over the tool's, i.e. the tool's time as a multiple
      // of the baseline's. For example, a 1200 MB/s baseline and a 400 MB/s word_count give 3.00x,
      // which misses word_count's target of 2.
      const double ratio = base / it->second;
      std::printf("  %-10s %7.0f MB/s  %.2fx the baseline's time (target within %.0fx: %s)\n", row.label,
                  it->second, ratio, row.target, ratio <= row.target ? "met" : "MISSED");
    }
  }
  // An empty path, from --no-cli or --cli=, skips the command-line timing.
  if (!cli.empty()) time_cli(cli);
  return 0;
}
