// The store through the real `larkwell-studio call` program, with a temporary XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "support/process.h"

namespace lark::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary home; data_ and db_ name where the program is expected to put
// its store under that home's XDG_DATA_HOME.
class StoreCliTest : public ::testing::Test {
 protected:
  // home_ must stay declared before data_ and db_, because members are initialized in declaration
  // order and both paths are built from home_.path().
  TempDir home_;
  fs::path data_ = fs::path(home_.path()) / "data" / "com.larkwell.studio";
  fs::path db_ = data_ / "lark.db";

  // Points HOME and the three XDG directories into the temporary home, so the child program reads
  // and writes nothing outside it.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"},
            {"XDG_CACHE_HOME", home_.path() + "/cache"}, {"XDG_CONFIG_HOME", home_.path() + "/config"}};
  }

  // Runs the command and answers its one output line, parsed.
  json call(const std::string& name, const std::string& args, int expected_exit) {
    ProcessResult r = run_call(name, args, env());
    EXPECT_EQ(r.exit_code, expected_exit) << name << " " << args << "\n" << r.out << r.err;
    // The first newline must be the last byte: for output "{...}\n" of 10 bytes, find gives 9,
    // which equals size() - 1.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // exactly one line
    json line = parse_json(r.out);
    EXPECT_TRUE(line.is_object()) << r.out;
    return line;
  }
  json ok(const std::string& name, const std::string& args) { return call(name, args, 0)["ok"]; }
  // Expects exit status 1 and answers the "err" text, or an empty string when the line has none,
  // so a missing field fails the comparison instead of throwing.
  std::string err(const std::string& name, const std::string& args) {
    json line = call(name, args, 1);
    return line.contains("err") ? line["err"].get<std::string>() : std::string();
  }
  // Runs the sqlite3 command-line tool on the store file; its default output puts one row per line
  // with columns joined by '|'.
  std::string sqlite3(const std::string& sql) {
    ProcessResult r = run_process({"sqlite3", db_.string(), sql});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

TEST_F(StoreCliTest, CreatePrintsADraftWithAllSixteenMembersInAscendingOrder) {
  ProcessResult r = run_call("draft_create", R"({"payload":{}})", env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json d = parse_json(r.out)["ok"];
  std::vector<std::string> keys;
  // The keys as iterated must equal the ascending list; the search on the raw text below also
  // checks the order in which they were printed.
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "createdAt", "domainCode", "id", "importSource", "importType",
                                            "originalContent", "rejectReason", "reviewNote", "spotId", "status",
                                            "template", "title", "updatedAt", "version", "wordCount"}));
  EXPECT_NE(r.out.find(R"("content":"","createdAt":")"), std::string::npos) << r.out;  // written in that order
  EXPECT_NE(r.out.find(R"("title":"未命名")"), std::string::npos) << r.out;              // UTF-8, not escaped
  // Reading the draft back by its id must give an object equal to the one that creation printed.
  EXPECT_EQ(ok("draft_get", to_text(json{{"id", d["id"]}})), d);
}

TEST_F(StoreCliTest, GetWithoutIdIsRefusedBeforeAnyFileIsTouched) {
  EXPECT_EQ(err("draft_get", "{}"),
            "invalid args `id` for command `draft_get`: command draft_get missing required key id");
  // rfind(prefix, 0) == 0 is a starts-with test; a null id is refused with the same prefix as a
  // missing one.
  EXPECT_EQ(err("draft_get", R"({"id":null})").rfind("invalid args `id` for command `draft_get`: ", 0), 0u);
  // The data directory must not exist, so the argument check runs before the store is opened or
  // created.
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(StoreCliTest, ResolveWithAStringFlagNamesItAndWritesNothing) {
  const std::string id = ok("comment_add", R"({"payload":{"draftId":"d","content":"x"}})")[0]["id"];
  const std::string before = sqlite3("SELECT * FROM draft_comments");
  // "resolved" is sent as the string "true" rather than a boolean, so it must be refused.
  const std::string e = err("comment_resolve", to_text(json{{"draftId", "d"}, {"id", id}, {"resolved", "true"}}));
  EXPECT_EQ(e.rfind("invalid args `resolved` for command `comment_resolve`: ", 0), 0u) << e;
  // The table is unchanged, so the refused call wrote nothing.
  EXPECT_EQ(sqlite3("SELECT * FROM draft_comments"), before);
  EXPECT_EQ(ok("comment_list", R"({"draftId":"d"})")[0]["resolved"], false);
}

TEST_F(StoreCliTest, ListWithStatusNullOrMissingListsEverything) {
  ok("draft_create", R"({"payload":{"id":"a"}})");
  ok("draft_create", R"({"payload":{"id":"b"}})");
  ok("draft_set_status", R"({"id":"b","status":"pushed"})");
  EXPECT_EQ(ok("draft_list", "{}").size(), 2u);
  EXPECT_EQ(ok("draft_list", R"({"status":null})").size(), 2u);
  EXPECT_EQ(ok("draft_list", R"({"status":"pushed"})").size(), 1u);
  // An empty string is a real filter that matches no draft, unlike null or a missing key.
  EXPECT_EQ(ok("draft_list", R"({"status":""})"), json::array());
  EXPECT_EQ(err("draft_list", R"({"status":3})").rfind("invalid args `status` for command `draft_list`: ", 0), 0u);
}

TEST_F(StoreCliTest, FileIsInWalModeWithTheFourTablesAndTheirIndexes) {
  ok("draft_create", R"({"payload":{"title":"t"}})");
  EXPECT_EQ(sqlite3("PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sqlite3("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
            "index|ix_cmt_draft|draft_comments\n"
            "index|ix_drafts_status|drafts\n"
            "index|ix_drafts_updated|drafts\n"
            "index|ix_rev_draft|draft_revisions\n"
            "table|channels|channels\n"
            "table|draft_comments|draft_comments\n"
            "table|draft_revisions|draft_revisions\n"
            "table|drafts|drafts\n");
  EXPECT_EQ(sqlite3("SELECT name FROM pragma_index_info('ix_rev_draft');"), "draft_id\nversion\n");
  // WHERE key drops the rowid entry that index_xinfo adds; desc 1 means updated_at is indexed in
  // descending order.
  EXPECT_EQ(sqlite3("SELECT name, desc FROM pragma_index_xinfo('ix_drafts_updated') WHERE key;"), "updated_at|1\n");
  // Creating one draft also writes one revision whose change summary is 初稿; sqlite3 prints the two
  // results in order.
  EXPECT_EQ(sqlite3("SELECT count(*) FROM drafts; SELECT change_summary FROM draft_revisions;"), "1\n初稿\n");
}

// Both a read command and a write command must report the failed migration of a file that is not
// SQLite.
TEST_F(StoreCliTest, NonDatabaseFileIsReportedThroughTheCommandLine) {
  fs::create_directories(data_);
  { std::ofstream(db_) << "plain text, not SQLite"; }
  EXPECT_EQ(err("draft_list", "{}"), "migrate: file is not a database");
  EXPECT_EQ(err("channel_add", R"({"name":"n","appId":"a","isDefault":true})"), "migrate: file is not a database");
}

}  // namespace
}  // namespace lark::test
