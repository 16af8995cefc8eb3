// Restore: into an empty store, into one that changed since the backup, twice, and the files that
// are refused without any change to the store.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store/backup.h"
#include "store/comments.h"
#include "store_fixture.h"

namespace lark::test {
namespace {

namespace fs = std::filesystem;

// SetUp builds a known store and one backup of it. Each test then changes the store or the files
// and restores by name, comparing the result with report().
class RestoreTest : public StoreTest {
 protected:
  // backup_create places backups here, and the names it returns are relative to this folder.
  fs::path dir_ = db_file_.parent_path() / "backups";
  json spring_, summer_, autumn_;
  std::string backup_;

  // A store of three drafts (one with three revisions and two comments), a channel, and a backup
  // of it.
  void SetUp() override {
    spring_ = ok("draft_create", {{"payload", {{"title", "春"}, {"content", "<p>春一</p>"}, {"originalContent", "原文"}}}});
    ok("draft_update", {{"id", spring_["id"]}, {"patch", {{"content", "<p>春二</p>"}, {"summary", "改"}}}});
    // Two body edits give spring three revisions, versions 1 to 3, and spring_ keeps the state
    // after the last edit.
    spring_ = ok("draft_update", {{"id", spring_["id"]}, {"patch", {{"content", "<p>春三 🌸</p>"}}}});
    ok("comment_add", {{"payload", {{"draftId", spring_["id"]}, {"content", "好"}, {"section", 2}}}});
    ok("comment_add", {{"payload", {{"draftId", spring_["id"]}, {"content", "再改"}, {"quote", "春"}}}});
    summer_ = ok("draft_create", {{"payload", {{"title", "夏"}, {"content", "<p>夏</p>"}}}});
    ok("draft_set_status", {{"id", summer_["id"]}, {"status", "approved"}});
    autumn_ = ok("draft_create", {{"payload", {{"title", "秋"}, {"content", "<p>秋</p>"}}}});
    ok("channel_add", {{"name", "主号"}, {"appId", "wx1"}, {"isDefault", true}});
    backup_ = ok("backup_create")["name"];
  }

  // Every row of every table.
  std::vector<std::string> everything() {
    std::vector<std::string> all;
    for (const char* t : {"drafts", "draft_revisions", "draft_comments", "channels"}) {
      for (auto& r : rows(std::string("SELECT * FROM ") + t + " ORDER BY id")) all.push_back(r);
    }
    return all;
  }

  json restore(const std::string& name) { return ok("backup_restore", {{"name", name}}); }
  // Counts drafts missing from the store (added), drafts present and unchanged (kept), drafts
  // present in a changed form that get a copy (duplicated), and channels added.
  static json report(int added, int kept, int duplicated, int channels) {
    return {{"added", added}, {"channels", channels}, {"duplicated", duplicated}, {"kept", kept}};
  }
};

TEST_F(RestoreTest, IntoAnEmptyStoreBringsBackEverythingAndTwiceAddsNothing) {
  const auto before = everything();
  // All three files are removed, because removing lark.db alone would leave its -wal and -shm
  // files beside the new store.
  for (const char* f : {"lark.db", "lark.db-wal", "lark.db-shm"}) fs::remove(db_file_.parent_path() / f);
  EXPECT_EQ(ok("draft_list"), json::array());

  // Into an empty store, all three drafts and the one channel are added.
  EXPECT_EQ(restore(backup_), report(3, 0, 0, 1));
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(ok("draft_revisions", {{"id", spring_["id"]}}).size(), 3u);
  EXPECT_EQ(ok("draft_get", {{"id", spring_["id"]}}), spring_);

  // Every draft is now present and unchanged, so all three count as kept and the channel is not
  // added again.
  EXPECT_EQ(restore(backup_), report(0, 3, 0, 0));
  EXPECT_EQ(everything(), before);
}

TEST_F(RestoreTest, IntoAChangedStoreKeepsWhatIsThereAndAddsChangedVersionsBeside) {
  // Since the backup: spring was edited, autumn deleted, winter added; summer is unchanged.
  const json edited = ok("draft_update", {{"id", spring_["id"]}, {"patch", {{"content", "<p>春四</p>"}}}});
  ok("draft_delete", {{"id", autumn_["id"]}});
  const json winter = ok("draft_create", {{"payload", {{"title", "冬"}, {"content", "<p>冬</p>"}}}});
  const auto spring_revisions_now = ok("draft_revisions", {{"id", spring_["id"]}});

  // Summer is unchanged and kept, autumn is missing and added, and spring was edited and gets a
  // copy; winter is not in the backup, and the channel already exists.
  EXPECT_EQ(restore(backup_), report(1, 1, 1, 0));

  // What was there is exactly as it was.
  EXPECT_EQ(ok("draft_get", {{"id", spring_["id"]}}), edited);
  EXPECT_EQ(ok("draft_revisions", {{"id", spring_["id"]}}), spring_revisions_now);
  EXPECT_EQ(ok("draft_get", {{"id", winter["id"]}}), winter);
  // Autumn is back as it was.
  EXPECT_EQ(ok("draft_get", {{"id", autumn_["id"]}}), autumn_);
  // The backup's spring sits beside the edited one, with its revisions and comments.
  json copies = json::array();
  for (const auto& d : ok("draft_list")) {
    // The copy is found by its title, which is the backup's title with a fixed prefix.
    if (d["title"] == "（恢复）春") copies.push_back(d);
  }
  ASSERT_EQ(copies.size(), 1u);
  const json& copy = copies[0];
  EXPECT_NE(copy["id"], spring_["id"]);
  // The copy carries the backup's body, version, status, creation time and word count under a new
  // id.
  for (const char* member : {"content", "originalContent", "version", "status", "createdAt", "wordCount"})
    EXPECT_EQ(copy[member], spring_[member]) << member;
  json backup_revisions = ok("draft_revisions", {{"id", copy["id"]}});
  ASSERT_EQ(backup_revisions.size(), 3u);
  EXPECT_EQ(backup_revisions[2]["content"], "<p>春三 🌸</p>");
  // Revisions come in ascending version order: [2] is the last edit's body and [1] carries the
  // summary of the first edit.
  EXPECT_EQ(backup_revisions[1]["summary"], "改");
  json comments = ok("comment_list", {{"draftId", copy["id"]}});
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1]["content"], "好");
  EXPECT_EQ(comments[1]["section"], 2);
  EXPECT_EQ(ok("comment_list", {{"draftId", spring_["id"]}}).size(), 2u);  // the originals stay too

  // The second time, the copy counts as present.
  const auto after_first = everything();
  // The copy now matches the backup's spring, so spring counts as kept along with summer and
  // autumn, and nothing new is written.
  EXPECT_EQ(restore(backup_), report(0, 3, 0, 0));
  EXPECT_EQ(everything(), after_first);
}

TEST_F(RestoreTest, RefusedFilesChangeNothing) {
  const fs::path good = dir_ / backup_;
  const std::string good_bytes = read_file(good.string());
  // Every 4096-byte boundary after the first has 8 bytes of 0xFF written over it, so the file
  // still starts like a database but its later pages are damaged.
  auto page_headers_zapped = [&] {
    std::string b = good_bytes;
    for (size_t page = 4096; page + 8 <= b.size(); page += 4096) b.replace(page, 8, 8, '\xff');
    return b;
  };
  // A copy of the good backup with user_version raised, which the store compares against its own
  // 0.
  auto with_version = [&](int v) {
    const fs::path f = root_ / "newer.db";
    fs::copy_file(good, f, fs::copy_options::overwrite_existing);
    auto c = db::Connection::open(f.string());
    EXPECT_TRUE(c.ok() && c->exec("PRAGMA user_version = " + std::to_string(v)).ok());
    return f;
  };
  // A real SQLite file with a drafts table that is not in the store's shape.
  auto other_database = [&] {
    const fs::path f = root_ / "other.db";
    auto c = db::Connection::open(f.string());
    EXPECT_TRUE(c.ok() && c->exec("CREATE TABLE drafts (id TEXT, title TEXT); INSERT INTO drafts VALUES ('1','x')").ok());
    return f;
  };
  // Relative names are looked up in the backups folder and absolute paths are taken as given, so
  // "../lark.db" is not found while the absolute path of the store itself reaches its own refusal.
  const struct {
    const char* what;
    std::string name;
    std::string contents;  // written to the named file in the backups folder when not empty
    std::string error;
  } cases[] = {
      {"damaged pages", "lark-2026-01-01-000000.db", page_headers_zapped(), "备份文件「lark-2026-01-01-000000.db」已损坏（"},
      {"cut in half", "lark-2026-01-02-000000.db", good_bytes.substr(0, good_bytes.size() / 2),
       "备份文件「lark-2026-01-02-000000.db」已损坏（"},
      {"text", "lark-2026-01-03-000000.db", "这不是数据库\n", "「lark-2026-01-03-000000.db」不是云雀 Studio 的草稿库备份，没有做任何改动"},
      {"empty file", (root_ / "empty.db").string(), "", "不是云雀 Studio 的草稿库备份"},
      {"another program's database", other_database().string(), "", "不是云雀 Studio 的草稿库备份，没有做任何改动"},
      {"newer schema", with_version(1).string(), "",
       "来自更新版本的云雀 Studio（数据格式 1，本程序只能读到 0），请先升级程序再恢复；没有做任何改动"},
      {"missing", "lark-2020-01-01-000000.db", "", "找不到备份文件「lark-2020-01-01-000000.db」"},
      {"outside the folder", "../lark.db", "", "找不到备份文件「../lark.db」"},
      {"empty name", "", "", "找不到备份文件「」"},
      {"the store itself", db_file_.string(), "", "不能从草稿库本身恢复，请选择一个备份"},
  };
  // The empty file is written outside the backups folder, because the loop below skips empty
  // contents.
  write_file((root_ / "empty.db").string(), "");
  for (const auto& c : cases) {
    if (!c.contents.empty()) write_file((dir_ / c.name).string(), c.contents);
  }
  const std::string store_bytes = read_file(db_file_.string());
  // The listing taken before the refusals shows whether any of them left a new file, such as a
  // copy or a journal, beside the store.
  const auto store_files = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(db_file_.parent_path())) names.insert(e.path().filename().string());
    return names;
  }();
  for (const auto& c : cases) {
    const fs::path file = fs::path(c.name).is_absolute() ? fs::path(c.name) : dir_ / c.name;
    const std::string file_bytes = fs::is_regular_file(file) ? read_file(file.string()) : "";
    const std::string e = err("backup_restore", {{"name", c.name}});
    // The error is matched as a substring, so the damaged cases are checked only up to the opening
    // bracket, since the detail after it can vary.
    EXPECT_NE(e.find(c.error), std::string::npos) << c.what << ": " << e;
    EXPECT_EQ(read_file(db_file_.string()), store_bytes) << c.what;
    // A refused backup file must also stay as it was, so no restore attempt wrote to it.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file.string()), file_bytes) << c.what;
    }
  }
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(db_file_.parent_path())) after.insert(e.path().filename().string());
  EXPECT_EQ(after, store_files);
  // The good backup still restores afterwards.
  EXPECT_EQ(restore(good.string()), report(0, 3, 0, 0));
}

// Restore works in batches, each its own write transaction, while another process keeps writing:
// every batch gets its turn and the report is whole.
TEST_F(RestoreTest, WhileAnotherProcessWrites) {
  // With the three drafts from SetUp, the new backup holds 153 drafts.
  for (int i = 0; i < 150; ++i) ok("draft_create", {{"payload", {{"title", "稿" + std::to_string(i)}}}});
  const std::string big = ok("backup_create")["name"];
  const fs::path stop = root_ / "stop";
  // The child opens its own connection and keeps adding comments until the stop file appears, so
  // its writes compete with the restores for the write lock.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto conn = db::open(db_file_);
    // Exit codes 2 and 3 tell a failed open from a failed write in the status checked below.
    if (!conn) _exit(2);
    while (!fs::exists(stop)) {
      // No draft has this id, so the child's comments never touch the drafts being restored.
      if (!db::add_comment(*conn, {{"draftId", "elsewhere"}, {"content", "写"}})) _exit(3);
    }
    _exit(0);
  }
  json reports = json::array();
  // Only success is recorded, so three successful restores compare equal to three trues.
  for (int round = 0; round < 3; ++round) reports.push_back(call("backup_restore", {{"name", big}}).ok());
  write_file(stop.string(), "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reports, json::array({true, true, true}));
  // The child wrote at least once while the restores ran.
  EXPECT_GT(std::stoi(one("SELECT count(*) FROM draft_comments WHERE draft_id = 'elsewhere'")), 0);
  // All 153 drafts are present and unchanged, so the concurrent writes caused no duplicates or
  // additions.
  EXPECT_EQ(restore(big), report(0, 153, 0, 0));
}

}  // namespace
}  // namespace lark::test
