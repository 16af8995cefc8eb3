// Backup and restore of a large store: 10,000 drafts, 50,000 revisions and 10,000 comments, with
// bodies of about 3 KB of Chinese markup (and an imported original of the same size per draft).
//
// Each operation runs in a child process of its own, so that its peak resident memory (reported
// by wait4) is that operation's alone; a child that does nothing gives the floor. Then the
// editor's saves are timed while a backup, and a restore, run in another process. The store lives
// in a fresh directory under $TMPDIR (or /tmp).
//
//   backup_bench [drafts]    (default 10000; five revisions per draft)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <algorithm>
#include <vector>

#include "store/backup.h"
#include "store/drafts.h"
#include "store/database.h"
#include "store/restore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string body(int draft, int version) {
  std::string b;
  while (b.size() < 3000) {
    b += "<p>春天的第一场雨落下来时，城市还没有醒。第" + std::to_string(draft) + "篇第" + std::to_string(version) +
         "稿：我们讨论的是内容创作者如何在公众号上持续输出高质量的长文。</p>";
  }
  return b;
}

void check(const lark::Status& s, const char* what) {
  if (!s) {
    fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    exit(1);
  }
}

void fill(const fs::path& file, int drafts) {
  auto c = lark::db::open(file);
  if (!c) check(c.take_error(), "open");
  check(c->exec("BEGIN"), "begin");
  auto draft = c->prepare(
      "INSERT INTO drafts (id,title,content,original_content,import_type,word_count,version,created_at,updated_at) "
      "VALUES (?1,?2,?3,?4,'paste',1200,5,?5,?5)");
  auto rev = c->prepare(
      "INSERT INTO draft_revisions (id,draft_id,version,content_snapshot,change_summary,word_count,created_at) "
      "VALUES (?1,?2,?3,?4,'',1200,?5)");
  auto comment = c->prepare(
      "INSERT INTO draft_comments (id,draft_id,section,quote,content,created_at) VALUES (?1,?2,1,'春天','这里再改改',?3)");
  if (!draft || !rev || !comment) check(lark::fail("prepare"), "fill");
  for (int i = 0; i < drafts; ++i) {
    char when[40];
    snprintf(when, sizeof when, "2025-03-%02dT%02d:%02d:%02d+00:00", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60);
    const std::string id = "draft-" + std::to_string(i);
    draft->reset();
    check(draft->bind(1, id).bind(2, "标题 " + std::to_string(i)).bind(3, body(i, 5)).bind(4, body(i, 0)).bind(5, when).run(),
          "draft");
    for (int v = 1; v <= 5; ++v) {
      rev->reset();
      check(rev->bind(1, id + "-r" + std::to_string(v)).bind(2, id).bind(3, std::int64_t{v}).bind(4, body(i, v)).bind(5, when).run(),
            "revision");
    }
    comment->reset();
    check(comment->bind(1, id + "-c").bind(2, id).bind(3, when).run(), "comment");
  }
  check(c->exec("COMMIT"), "commit");
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `work` in a child process; its wall time (measured there) and peak resident memory.
Measured in_child(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto start = Clock::now();
    work();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (write(fds[1], &s, sizeof s) != sizeof s) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  if (read(fds[0], &m.seconds, sizeof m.seconds) != sizeof m.seconds) m.seconds = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "child failed\n");
    exit(1);
  }
  m.peak_kib = usage.ru_maxrss;
  return m;
}

// Runs `work` in a child process while this process saves a draft every 100 ms the way the
// editor's save does (open, update with a changed body, close; the editor saves at most once per
// 800 ms pause); the median and the slowest save.
void saves_during(const char* what, const fs::path& store, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  std::vector<double> ms;
  int status = 0;
  for (int n = 0; waitpid(pid, &status, WNOHANG) == 0; ++n) {
    const auto start = Clock::now();
    auto c = lark::db::open(store);
    if (!c) check(c.take_error(), "open");
    auto d = lark::db::update(*c, "draft-7", std::nullopt, body(7, 100 + n), 1200, std::nullopt);
    if (!d) check(d.take_error(), "save");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::sort(ms.begin(), ms.end());
  printf("| %s | %zu | %.1f ms | %.1f ms |\n", what, ms.size(), ms.empty() ? 0 : ms[ms.size() / 2],
         ms.empty() ? 0 : ms.back());
}

void report(const char* what, const Measured& m) {
  printf("| %s | %.2f s | %.1f MiB |\n", what, m.seconds, static_cast<double>(m.peak_kib) / 1024.0);
}

void restore_into(const fs::path& store, const fs::path& backup, const char* expect) {
  check(lark::db::check_backup(backup, backup.filename().string()), "check");
  auto c = lark::db::open(store);
  if (!c) check(c.take_error(), "open store");
  auto r = lark::db::restore_from(*c, backup);
  if (!r) check(r.take_error(), "restore");
  const std::string got = lark::db::to_json(*r).dump();
  fprintf(stderr, "%s: %s\n", expect, got.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int drafts = argc > 1 ? atoi(argv[1]) : 10000;
  const char* tmp = getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("lark-backup-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path store = root / "store" / "lark.db";

  auto start = Clock::now();
  fill(store, drafts);
  printf("filled %d drafts, %d revisions in %.1f s; lark.db is %.0f MiB\n\n", drafts, drafts * 5,
         std::chrono::duration<double>(Clock::now() - start).count(),
         static_cast<double>(fs::file_size(store)) / (1 << 20));

  printf("| Operation | Wall time | Peak resident memory |\n|---|---|---|\n");
  report("a child process that does nothing (the floor)", in_child([] {}));
  report("backup (online backup API, then rotation)", in_child([&] {
           auto info = lark::db::backup_store(store, std::chrono::system_clock::now());
           if (!info) check(info.take_error(), "backup");
         }));
  const auto backups = lark::db::list_backups(lark::db::backup_dir(store));
  if (backups.empty()) return 1;
  const fs::path backup = backups.front().path;
  report("integrity check and shape check of the backup", in_child([&] {
           check(lark::db::check_backup(backup, backup.filename().string()), "check");
         }));
  report("restore into an empty store (check included)", in_child([&] { restore_into(root / "empty" / "lark.db", backup, "empty"); }));
  report("restore into the same store: everything kept (check included)",
         in_child([&] { restore_into(store, backup, "same"); }));

  // The editor's saves go on while a backup or a restore runs in another task.
  printf("\n| Saves of a draft while | Saves | Median | Slowest |\n|---|---|---|---|\n");
  saves_during("nothing else runs (5 s)", store, [] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
  saves_during("a backup runs", store, [&] {
    if (!lark::db::backup_store(store, std::chrono::system_clock::now() + std::chrono::hours(24))) _exit(1);
  });
  const fs::path fresh = root / "fresh" / "lark.db";
  fill(fresh, 10);  // holds draft-7, which the saves edit
  saves_during("a restore of every draft runs", fresh, [&] { restore_into(fresh, backup, "during saves"); });
  fs::remove_all(root);
  return 0;
}
