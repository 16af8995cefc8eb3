// Store commands through the full command frame (resolve the path, open, apply the schema, run
// the operation, close), each beside the same operation on one connection kept open, so that the
// difference shows what the per-command open costs.
//
// The database lives in a fresh directory under $TMPDIR (or /tmp); XDG_DATA_HOME points there.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "store/comments.h"
#include "store/database.h"
#include "store/drafts.h"
#include "app/command_table.h"
#include "command/dispatcher.h"
#include "command/event_sink.h"
#include "command/task_runtime.h"

namespace {

namespace fs = std::filesystem;
using lark::json;

// About `bytes` of editor markup, mostly Chinese (3 KB is a short article).
std::string article_body(int variant, size_t bytes = 3000) {
  // The length check comes before each append, so the body overshoots `bytes` by less than one
  // paragraph, and a `bytes` of 0 gives an empty string. The variant number inside the text is
  // what makes bodies differ from one call to the next.
  std::string body;
  while (body.size() < bytes) {
    body += "<p>春天的第一场雨落下来时，城市还没有醒。第" + std::to_string(variant) +
            "稿：我们讨论的是内容创作者如何在公众号上持续输出高质量的长文。</p>";
  }
  return body;
}

// One scratch data directory per store (so the list sizes do not mix), with the real path service.
class Store {
 public:
  // XDG_DATA_HOME is set before the path service and the dispatcher are made. file_ is built by
  // hand from root_ and kAppIdentifier, so connect() and the dispatched commands reach the same
  // database only while the path service resolves to that same place.
  explicit Store(const std::string& name) {
    const char* tmp = getenv("TMPDIR");
    root_ = fs::path(tmp && *tmp ? tmp : "/tmp") / ("lark-store-bench-" + std::to_string(getpid())) / name;
    // The directory name carries the process id and the store name, so this only clears what an
    // earlier Store of the same name in this process left behind.
    fs::remove_all(root_);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    paths_ = lark::make_platform_path_service();
    dispatcher_ = std::make_unique<lark::Dispatcher>(lark::command_table(), *paths_, events_, runtime_);
    file_ = (root_ / lark::kAppIdentifier / "lark.db");
  }
  // This removes the per-process parent directory, which holds every store's directory. Destroying
  // one Store therefore deletes the files of all the others; the stores live in a static map, so
  // this happens at exit.
  ~Store() { fs::remove_all(root_.parent_path()); }

  // Points the data directory at this store again (each benchmark uses its own).
  void select() const { setenv("XDG_DATA_HOME", root_.c_str(), 1); }

  // Aborts on any failed command, so a benchmark never goes on timing an error path.
  json call(std::string_view name, const json& args) {
    auto r = dispatcher_->call(name, args);
    if (!r) {
      fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), r.error().c_str());
      abort();
    }
    return std::move(r).value();
  }

  // Opens file_ directly, bypassing the dispatcher; the kept-open benchmarks hold this one
  // connection for all their iterations.
  lark::db::Connection connect() const {
    auto c = lark::db::open(file_);
    if (!c) {
      fprintf(stderr, "open: %s\n", c.error().c_str());
      abort();
    }
    return std::move(c).value();
  }

  // Makes sure the store holds `n` drafts with distinct update times (benchmark functions run
  // several times while the library settles on an iteration count).
  void fill(int n, size_t body_bytes = 3000) {
    auto c = connect();
    auto count = c.prepare("SELECT count(*) FROM drafts");
    // The fill is skipped only when the count is exactly n, because the library calls each
    // benchmark function several times against the same store. If the prepare fails, count is null
    // and the inserts go ahead.
    if (count && *count->step() && count->column_int64(0) == n) return;
    (void)c.exec("BEGIN");
    auto stmt = c.prepare(
        "INSERT INTO drafts (id,title,content,original_content,import_type,word_count,created_at,updated_at) "
        "VALUES (?1,?2,?3,?3,'paste',1200,?4,?4)");
    for (int i = 0; i < n; ++i) {
      char when[40];
      // For i = 3725 this gives day 1, hour 1, minute 2, second 5 and millisecond 725, i.e.
      // "2025-03-01T01:02:05.725+00:00". The day, hour, minute and second fields together stay
      // distinct for every i below 28 × 86400.
      snprintf(when, sizeof when, "2025-03-%02dT%02d:%02d:%02d.%03d+00:00", 1 + i / 86400 % 28, i / 3600 % 24,
               i / 60 % 60, i % 60, i % 1000);
      stmt->bind(1, "draft-" + std::to_string(i)).bind(2, "标题 " + std::to_string(i)).bind(3, article_body(i, body_bytes));
      stmt->bind(4, std::string(when));
      if (auto st = stmt->run(); !st) {
        fprintf(stderr, "fill: %s\n", st.error().c_str());
        abort();
      }
      // The statement is reset after each run so the next row's binds start from a fresh
      // statement.
      stmt->reset();
    }
    (void)c.exec("COMMIT");
  }

 private:
  fs::path root_, file_;
  std::unique_ptr<lark::PathService> paths_;
  lark::NullEventSink events_;
  lark::TaskRuntime runtime_;
  // dispatcher_ is declared after paths_, events_ and runtime_, which its constructor receives, so
  // it is built after them and destroyed before them.
  std::unique_ptr<lark::Dispatcher> dispatcher_;
};

// A Store is created on the first use of its name and reused after that. select() runs on every
// lookup because constructing any other Store repoints XDG_DATA_HOME.
Store& store(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Store>> stores;
  auto& s = stores[name];
  if (!s) s = std::make_unique<Store>(name);
  s->select();
  return *s;
}

json create_payload(int i) { return {{"title", "新稿"}, {"content", article_body(i)}, {"wordCount", 1500}}; }

void BM_Command_DraftCreate(benchmark::State& state) {
  Store& s = store("create-command");
  int i = 0;
  // The counter gives each created draft a different body.
  for (auto _ : state) benchmark::DoNotOptimize(s.call("draft_create", {{"payload", create_payload(i++)}}));
}

void BM_KeptOpen_DraftCreate(benchmark::State& state) {
  Store& s = store("create-kept");
  auto c = s.connect();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lark::db::create(c, create_payload(i++)));
}

void BM_Command_DraftUpdateChangedBody(benchmark::State& state) {
  Store& s = store("update-command");
  // One draft is created before timing starts; every iteration then writes a body that differs
  // from the previous one.
  const std::string id = s.call("draft_create", {{"payload", create_payload(0)}})["id"];
  int i = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        s.call("draft_update", {{"id", id}, {"patch", {{"content", article_body(i++)}, {"wordCount", 1500}}}}));
  }
}

void BM_KeptOpen_DraftUpdateChangedBody(benchmark::State& state) {
  Store& s = store("update-kept");
  auto c = s.connect();
  const std::string id = (*lark::db::create(c, create_payload(0)))["id"];
  int i = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lark::db::update(c, id, std::nullopt, article_body(i++), 1500, std::nullopt));
  }
}

void BM_Command_DraftGet(benchmark::State& state) {
  Store& s = store("get");
  s.fill(1000);
  int i = 0;
  // The ids cycle through draft-0 to draft-999, exactly the rows fill(1000) writes.
  for (auto _ : state) benchmark::DoNotOptimize(s.call("draft_get", {{"id", "draft-" + std::to_string(i++ % 1000)}}));
}

void BM_KeptOpen_DraftGet(benchmark::State& state) {
  Store& s = store("get");
  auto c = s.connect();
  int i = 0;
  // This does not call fill. It relies on BM_Command_DraftGet, registered just before it, having
  // already filled the shared "get" store.
  for (auto _ : state) benchmark::DoNotOptimize(lark::db::get(c, "draft-" + std::to_string(i++ % 1000)));
}

void BM_Command_DraftList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto bytes = static_cast<size_t>(state.range(1));
  // The store name encodes both arguments, so each argument pair gets its own data directory. The
  // Command and KeptOpen variants with the same arguments share one filled store.
  Store& s = store("list-" + std::to_string(n) + "-" + std::to_string(bytes));
  s.fill(n, bytes);
  for (auto _ : state) {
    json list = s.call("draft_list", json::object());
    // Aborts unless every filled draft comes back, so a short list cannot pass as a fast one.
    if (list.size() != static_cast<size_t>(n)) abort();
    benchmark::DoNotOptimize(list);
  }
}

void BM_KeptOpen_DraftList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto bytes = static_cast<size_t>(state.range(1));
  Store& s = store("list-" + std::to_string(n) + "-" + std::to_string(bytes));
  s.fill(n, bytes);
  auto c = s.connect();
  for (auto _ : state) benchmark::DoNotOptimize(lark::db::list(c, std::nullopt));
}

// Reference without SQLite: the same Draft objects built from text already in memory, and freed,
// as draft_list does. This is the floor that the JSON representation sets.
void BM_JsonOnly_DraftList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string body = article_body(0, static_cast<size_t>(state.range(1)));
  const std::string id = "0b5a4c6e-3f0e-4b7a-9d1c-2a8e6f4b3c21", when = "2025-03-01T08:15:30.123456+00:00";
  for (auto _ : state) {
    json list(json::value_t::array);
    for (int i = 0; i < n; ++i) {
      json d(json::value_t::object);
      auto& o = d.get_ref<json::object_t&>();
      // The keys are added in ascending order, so each one belongs at end(), which is where the
      // hint points.
      auto add = [&](const char* k, json v) { o.emplace_hint(o.end(), k, std::move(v)); };
      add("content", body);
      add("createdAt", when);
      add("domainCode", nullptr);
      add("id", id);
      add("importSource", nullptr);
      add("importType", "paste");
      add("originalContent", body);
      add("rejectReason", "");
      add("reviewNote", "");
      add("spotId", nullptr);
      add("status", "draft");
      add("template", "business-depth");
      add("title", "标题 " + std::to_string(i));
      add("updatedAt", when);
      add("version", 1);
      add("wordCount", 1200);
      list.push_back(std::move(d));
    }
    benchmark::DoNotOptimize(list);
  }
}

json comment_payload(int i) {
  // The section number cycles from 0 to 11.
  return {{"draftId", "draft-" + std::to_string(i)}, {"section", i % 12}, {"quote", "春天的第一场雨"},
          {"content", "这一段的论据可以再补一个数据来源。"}};
}

void BM_Command_CommentAdd(benchmark::State& state) {
  Store& s = store("comment-command");
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.call("comment_add", {{"payload", comment_payload(i++)}}));
}

void BM_KeptOpen_CommentAdd(benchmark::State& state) {
  Store& s = store("comment-kept");
  auto c = s.connect();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lark::db::add_comment(c, comment_payload(i++)));
}

// The frame alone: resolve the path, open, apply the schema, close.
void BM_Frame_OpenSchemaClose(benchmark::State& state) {
  // The "get" store is looked up only so that select() points XDG_DATA_HOME at it before the path
  // service below resolves. The path is resolved once, and each iteration opens a connection and
  // destroys it.
  Store& s = store("get");
  auto path = lark::db::db_path(*lark::make_platform_path_service());
  for (auto _ : state) benchmark::DoNotOptimize(lark::db::open(*path));
  (void)s;
}

BENCHMARK(BM_Frame_OpenSchemaClose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Command_DraftCreate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptOpen_DraftCreate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Command_DraftUpdateChangedBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptOpen_DraftUpdateChangedBody)->Unit(benchmark::kMicrosecond);
// The registration order matters: the DraftGet pair depends on the command variant filling the
// shared store first.
BENCHMARK(BM_Command_DraftGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptOpen_DraftGet)->Unit(benchmark::kMicrosecond);
// Arguments: number of drafts, bytes of body (each draft also keeps its imported original).
BENCHMARK(BM_Command_DraftList)->Args({1000, 3000})->Args({10000, 3000})->Args({10000, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptOpen_DraftList)->Args({1000, 3000})->Args({10000, 3000})->Args({10000, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonOnly_DraftList)->Args({10000, 3000})->Args({10000, 300})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Command_CommentAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptOpen_CommentAdd)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
