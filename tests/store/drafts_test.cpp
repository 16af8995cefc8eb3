// Drafts and revisions through the store commands, on a real SQLite file.
#include <regex>

#include "base/clock.h"
#include "store_fixture.h"

namespace lark::test {
namespace {

// Lowercase UUID version 4: the third group must start with 4, and the fourth group must start
// with 8, 9, a or b (the variant).
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// RFC 3339 in UTC, written as +00:00, with either no fraction or a fraction of exactly 3, 6 or 9
// digits; TimestampTextOrderIsTimeOrder checks that these forms sort as text in time order.
const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$)");

using DraftsTest = StoreTest;

TEST_F(DraftsTest, CreateWithEmptyPayloadGivesTheDefaultDraftAndFirstRevision) {
  // A payload that is not an object counts as an empty one.
  for (const char* payload : {"{}", "null", "[]", "\"title\"", "7"}) {
    SCOPED_TRACE(payload);
    json d = ok("draft_create", {{"payload", parse_json(payload)}});
    // Exactly 16 members, so an extra or missing member in the returned object fails here before
    // the single values are checked.
    ASSERT_EQ(d.size(), 16u) << to_text(d);
    const std::string id = d["id"];
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    EXPECT_EQ(d["title"], "未命名");
    EXPECT_EQ(d["content"], "");
    EXPECT_EQ(d["template"], "business-depth");
    EXPECT_EQ(d["status"], "draft");
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(d["wordCount"], 0);
    EXPECT_EQ(d["reviewNote"], "");
    EXPECT_EQ(d["rejectReason"], "");
    for (const char* m : {"originalContent", "importType", "importSource", "domainCode", "spotId"}) {
      EXPECT_TRUE(d[m].is_null()) << m;
    }
    EXPECT_TRUE(std::regex_match(d["createdAt"].get<std::string>(), kTimestamp)) << d["createdAt"];
    // Both stamps must be the identical text and not merely close, because a new draft has had no
    // later write.
    EXPECT_EQ(d["createdAt"], d["updatedAt"]);
    // draft_get must return exactly what create returned, so the create result is the stored row
    // as read back, not the payload sent back to the caller.
    EXPECT_EQ(ok("draft_get", {{"id", id}}), d);

    json revs = ok("draft_revisions", {{"id", id}});
    ASSERT_EQ(revs.size(), 1u);
    // The first revision repeats the draft's body, word count and createdAt at version 1, with the
    // fixed summary shown.
    EXPECT_EQ(revs[0], (json{{"version", 1}, {"content", ""}, {"summary", "初稿"}, {"wordCount", 0},
                             {"createdAt", d["createdAt"]}}));
  }
}

// The caller's id and every content member are taken as given, but status, version and reviewNote
// are the store's own: "pushed" becomes "draft", 9 becomes 1 and "ignored" becomes "".
TEST_F(DraftsTest, CreateTakesEveryPayloadMemberAndIgnoresOthers) {
  json d = ok("draft_create", {{"payload",
                                {{"id", "d-1"},
                                 {"title", "春日 🌸 随笔"},
                                 {"content", "<p>正文，第一段。</p>"},
                                 {"wordCount", 42},
                                 {"originalContent", "原文"},
                                 {"importType", "paste"},
                                 {"importSource", "https://example.invalid/a"},
                                 {"template", "story"},
                                 {"domainCode", "tech"},
                                 {"spotId", "spot-9"},
                                 {"status", "pushed"},
                                 {"version", 9},
                                 {"reviewNote", "ignored"}}}});
  EXPECT_EQ(d, (json{{"id", "d-1"},
                     {"title", "春日 🌸 随笔"},
                     {"content", "<p>正文，第一段。</p>"},
                     {"wordCount", 42},
                     {"originalContent", "原文"},
                     {"importType", "paste"},
                     {"importSource", "https://example.invalid/a"},
                     {"template", "story"},
                     {"domainCode", "tech"},
                     {"spotId", "spot-9"},
                     {"status", "draft"},
                     {"version", 1},
                     {"reviewNote", ""},
                     {"rejectReason", ""},
                     {"createdAt", d["createdAt"]},
                     {"updatedAt", d["createdAt"]}}));
  // The first revision snapshots the body and wordCount from the payload, not the defaults.
  json revs = ok("draft_revisions", {{"id", "d-1"}});
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0]["content"], "<p>正文，第一段。</p>");
  EXPECT_EQ(revs[0]["wordCount"], 42);
}

TEST_F(DraftsTest, PayloadMembersOfTheWrongTypeCountAsMissing) {
  struct Row {
    const char* payload;
    const char* member;
    json expected;
  };
  // An empty string is a valid title and is kept, and only a null or non-string title falls back.
  // wordCount counts only when the JSON number is an integer in int64 range: 1e2 and 3.0 give 0
  // even though their values are whole, while INT64_MAX and INT64_MIN are kept and one past either
  // end gives 0.
  const Row rows[] = {
      {R"({"title":""})", "title", ""},
      {R"({"title":null})", "title", "未命名"},
      {R"({"title":5})", "title", "未命名"},
      {R"({"content":["x"]})", "content", ""},
      {R"({"template":false})", "template", "business-depth"},
      {R"({"spotId":12})", "spotId", nullptr},
      {R"({"originalContent":{}})", "originalContent", nullptr},
      {R"({"wordCount":"12"})", "wordCount", 0},
      {R"({"wordCount":1e2})", "wordCount", 0},
      {R"({"wordCount":3.0})", "wordCount", 0},
      {R"({"wordCount":-0.5})", "wordCount", 0},
      {R"({"wordCount":true})", "wordCount", 0},
      {R"({"wordCount":-12})", "wordCount", -12},
      {R"({"wordCount":9223372036854775807})", "wordCount", INT64_MAX},
      {R"({"wordCount":-9223372036854775808})", "wordCount", INT64_MIN},
      {R"({"wordCount":9223372036854775808})", "wordCount", 0},
      {R"({"wordCount":-9223372036854775809})", "wordCount", 0},
      {R"({"wordCount":18446744073709551616})", "wordCount", 0},
  };
  for (const Row& row : rows) {
    json d = ok("draft_create", {{"payload", parse_json(row.payload)}});
    EXPECT_EQ(d[row.member], row.expected) << row.payload;
  }
}

// The lengths are given explicitly so the embedded NUL survives: the title is 6 bytes for the
// first two characters, 1 for the NUL and 3 for the last, 10 in all; the body is 4 + 1 + 2 + 4 for
// the emoji + 4 = 15; the id is 4.
TEST_F(DraftsTest, TextWithNulAndEmojiComesBackWhole) {
  const std::string title("标题\0尾", 10), body("<p>a\0b 🌸</p>", 15), id("id\0x", 4);
  json d = ok("draft_create", {{"payload", {{"id", id}, {"title", title}, {"content", body}}}});
  EXPECT_EQ(d["id"], id);
  EXPECT_EQ(d["title"], title);
  EXPECT_EQ(d["content"], body);
  EXPECT_EQ(ok("draft_get", {{"id", id}}), d);
  // "id" is the id cut off at its NUL, and it finds nothing, so the key is matched with its full
  // length and not read as a NUL-terminated string.
  EXPECT_EQ(err("draft_get", {{"id", "id"}}), "get draft id: Query returned no rows");
  d = ok("draft_update", {{"id", id}, {"patch", {{"content", body + "!"}}}});
  // Index 1 is the second revision, written because the body changed.
  EXPECT_EQ(ok("draft_revisions", {{"id", id}})[1]["content"], body + "!");
}

TEST_F(DraftsTest, CallerChosenIdIsTakenEvenWhenEmptyAndADuplicateWritesNothing) {
  json empty = ok("draft_create", {{"payload", {{"id", ""}, {"title", "空"}}}});
  EXPECT_EQ(empty["id"], "");
  // An empty id is a real key and can be read back like any other.
  EXPECT_EQ(ok("draft_get", {{"id", ""}})["title"], "空");

  json first = ok("draft_create", {{"payload", {{"id", "same"}, {"title", "A"}, {"content", "一"}}}});
  EXPECT_EQ(err("draft_create", {{"payload", {{"id", "same"}, {"title", "B"}, {"content", "二"}}}}),
            "create draft: UNIQUE constraint failed: drafts.id");
  EXPECT_EQ(ok("draft_get", {{"id", "same"}}), first);
  EXPECT_EQ(ok("draft_revisions", {{"id", "same"}}).size(), 1u);
  EXPECT_EQ(one("SELECT count(*) FROM drafts"), "2");
  // Two drafts ("" and "same") and two revisions, one each, so the refused create also left no
  // revision behind.
  EXPECT_EQ(one("SELECT count(*) FROM draft_revisions"), "2");
}

// draft_update and draft_set_status answer an unknown id with the same text as draft_get, while
// delete and set_review succeed even when they touch no row.
TEST_F(DraftsTest, UnknownIdFailsForGetUpdateAndSetStatusAndSucceedsForDeleteAndReview) {
  const std::string missing = "get draft nope: Query returned no rows";
  EXPECT_EQ(err("draft_get", {{"id", "nope"}}), missing);
  EXPECT_EQ(err("draft_update", {{"id", "nope"}, {"patch", {{"title", "t"}, {"content", "c"}}}}), missing);
  EXPECT_EQ(err("draft_set_status", {{"id", "nope"}, {"status", "approved"}}), missing);
  EXPECT_EQ(ok("draft_delete", {{"id", "nope"}}), json());
  EXPECT_EQ(ok("draft_set_review", {{"id", "nope"}, {"note", "n"}, {"reason", "r"}}), json());
  EXPECT_EQ(ok("draft_revisions", {{"id", "nope"}}), json::array());
  // None of the calls wrote anything, including the ones that succeeded.
  EXPECT_EQ(one("SELECT (SELECT count(*) FROM drafts) + (SELECT count(*) FROM draft_revisions)"), "0");
}

TEST_F(DraftsTest, UpdateRaisesVersionForEveryBodyAndSnapshotsOnlyChangedBodies) {
  const std::string id = ok("draft_create", {{"payload", {{"content", "v1"}, {"wordCount", 1}}}})["id"];

  // Same body: version 2, no revision.
  json d = ok("draft_update", {{"id", id}, {"patch", {{"content", "v1"}, {"wordCount", 5}}}});
  // The same body still raises the version to 2 and stores the new wordCount, but no revision is
  // added because the content did not change.
  EXPECT_EQ(d["version"], 2);
  EXPECT_EQ(d["wordCount"], 5);
  EXPECT_EQ(ok("draft_revisions", {{"id", id}}).size(), 1u);

  // Changed body: version 3, revision 3 (two above the previous revision).
  d = ok("draft_update", {{"id", id}, {"patch", {{"content", "v1 改"}, {"wordCount", 7}, {"summary", "润色"}}}});
  // The revision takes the draft's new version, so revision versions run 1 then 3; no revision was
  // written at version 2.
  EXPECT_EQ(d["version"], 3);
  json revs = ok("draft_revisions", {{"id", id}});
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[1]["version"], 3);
  EXPECT_EQ(revs[1]["content"], "v1 改");
  EXPECT_EQ(revs[1]["summary"], "润色");
  EXPECT_EQ(revs[1]["wordCount"], 7);
  // The timestamps are compared as strings, which is valid because of the fixed format checked by
  // kTimestamp.
  EXPECT_GE(revs[1]["createdAt"].get<std::string>(), d["updatedAt"].get<std::string>());

  // A body without wordCount (or with a mistyped one) stores 0; without summary the summary is "".
  d = ok("draft_update", {{"id", id}, {"patch", {{"content", "v4"}, {"wordCount", 2.5}}}});
  // 2.5 is not an integer, so the stored word count is 0, and with no summary in the patch the new
  // revision's summary is "".
  EXPECT_EQ(d["wordCount"], 0);
  revs = ok("draft_revisions", {{"id", id}});
  EXPECT_EQ(revs.back()["summary"], "");
  EXPECT_EQ(revs.back()["version"], 4);
  EXPECT_EQ(revs.back()["content"], d["content"]);  // the newest revision holds the current body
}

TEST_F(DraftsTest, UpdateWithTitleOnlyKeepsVersionAndRevisionsAndEmptyPatchWritesNothing) {
  json created = ok("draft_create", {{"payload", {{"title", "旧"}, {"content", "body"}}}});
  const std::string id = created["id"];

  // A misspelled key and a non-string title leave nothing valid in the patch, so no write happens
  // and even updatedAt stays the same.
  json same = ok("draft_update", {{"id", id}, {"patch", {{"titel", "typo"}, {"title", 3}}}});
  EXPECT_EQ(same, created);  // updatedAt included
  // A patch that is not an object is handled like an empty one.
  EXPECT_EQ(ok("draft_update", {{"id", id}, {"patch", "not an object"}}), created);

  // A title-only change moves updatedAt but keeps version 1 and adds no revision, because versions
  // and revisions follow body changes only.
  json d = ok("draft_update", {{"id", id}, {"patch", {{"title", "新"}}}});
  EXPECT_EQ(d["title"], "新");
  EXPECT_EQ(d["version"], 1);
  EXPECT_EQ(d["content"], "body");
  EXPECT_GT(d["updatedAt"].get<std::string>(), created["updatedAt"].get<std::string>());
  EXPECT_EQ(ok("draft_revisions", {{"id", id}}).size(), 1u);
}

TEST_F(DraftsTest, ListFiltersByExactStatusNewestFirst) {
  for (const char* id : {"a", "b", "c"}) ok("draft_create", {{"payload", {{"id", id}}}});
  ok("draft_set_status", {{"id", "b"}, {"status", "approved"}});
  // Fixed times, one without a fraction, so the order does not hang on the clock.
  exec("UPDATE drafts SET updated_at='2025-03-01T08:15:30.5+00:00' WHERE id='a';"
       "UPDATE drafts SET updated_at='2025-03-01T08:15:30+00:00' WHERE id='b';"
       "UPDATE drafts SET updated_at='2025-03-01T08:15:31+00:00' WHERE id='c';");
  // The list is ordered by comparing updated_at as text. For example, "…30+00:00" sorts before
  // "…30.5+00:00" because '+' comes before '.', and both sort before "…31+00:00"; newest first
  // this gives c, a, b, which is also their time order.
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (const json& d : list) out.push_back(d["id"]);
    return out;
  };
  EXPECT_EQ(ids(ok("draft_list")), (std::vector<std::string>{"c", "a", "b"}));
  // A null status means no filter, the same as leaving the member out.
  EXPECT_EQ(ids(ok("draft_list", {{"status", nullptr}})), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(ids(ok("draft_list", {{"status", "draft"}})), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ids(ok("draft_list", {{"status", "approved"}})), (std::vector<std::string>{"b"}));
  // The status is matched exactly, so an empty string or a different case matches no draft.
  EXPECT_EQ(ok("draft_list", {{"status", ""}}), json::array());
  EXPECT_EQ(ok("draft_list", {{"status", "Draft"}}), json::array());
  // List entries have the same shape and values as draft_get.
  EXPECT_EQ(ok("draft_list")[0], ok("draft_get", {{"id", "c"}}));
}

TEST_F(DraftsTest, TimestampTextOrderIsTimeOrder) {
  using namespace std::chrono;
  // The base has no fraction of a second, so the first timestamp has none either.
  const sys_seconds base{seconds{1740816930}};
  // Written one after the other: whole second, then with 3, 6 and 9 fraction digits, then the
  // next whole second.
  const system_clock::time_point times[] = {base, base + nanoseconds(1), base + microseconds(1),
                                            base + milliseconds(1), base + milliseconds(1) + nanoseconds(1),
                                            base + milliseconds(999), base + seconds(1)};
  // Each pair must compare as text in time order. For example, "…30+00:00" < "…30.000000001+00:00"
  // because '+' < '.', and "…30.000000001" < "…30.000001" because at the sixth fraction digit '0'
  // < '1'.
  for (size_t i = 1; i < std::size(times); ++i) {
    const std::string earlier = format_rfc3339(times[i - 1]), later = format_rfc3339(times[i]);
    EXPECT_LT(earlier, later);
  }
  // Two writes through the store come back in the order they were made.
  const std::string first = ok("draft_create", {{"payload", {{"id", "1"}}}})["updatedAt"];
  const std::string second = ok("draft_create", {{"payload", {{"id", "2"}}}})["updatedAt"];
  EXPECT_LE(first, second);
  // Two creates can fall in the same clock tick and get equal stamps, so list order is checked
  // only when the stamps differ.
  if (first != second) {
    EXPECT_EQ(ok("draft_list")[0]["id"], "2");
  }
}

TEST_F(DraftsTest, SetStatusRunsTheStatementOfEachStatusAndRefusesOthers) {
  const std::string id = ok("draft_create", {{"payload", json::object()}})["id"];
  struct Row {
    const char* status;
    const char* stamped;  // the column that gets the time besides updated_at, if any
  };
  // Three statuses each stamp one extra column, and pushed and draft stamp none; the columns are
  // cleared on each pass so that each pass sees only its own stamp.
  for (const Row& row : {Row{"in_review", "submitted_at"}, Row{"approved", "reviewed_at"},
                         Row{"finalized", "finalized_at"}, Row{"pushed", nullptr}, Row{"draft", nullptr}}) {
    SCOPED_TRACE(row.status);
    exec("UPDATE drafts SET submitted_at=NULL, reviewed_at=NULL, finalized_at=NULL");
    json d = ok("draft_set_status", {{"id", id}, {"status", row.status}});
    EXPECT_EQ(d["status"], row.status);
    // A status change is not a body change, so the version stays 1.
    EXPECT_EQ(d["version"], 1);
    // one() joins columns with '|' and shows NULL as "NULL", so for approved the expected value is
    // "NULL|<updatedAt>|NULL".
    const std::string stamps = one("SELECT submitted_at, reviewed_at, finalized_at FROM drafts");
    const char* columns[] = {"submitted_at", "reviewed_at", "finalized_at"};
    std::string expected;
    for (int i = 0; i < 3; ++i) {
      if (i) expected += '|';
      const bool stamped = row.stamped && std::string(row.stamped) == columns[i];
      expected += stamped ? d["updatedAt"].get<std::string>() : std::string("NULL");
    }
    EXPECT_EQ(stamps, expected);
  }

  const std::string before = one("SELECT * FROM drafts");
  // Statuses are matched exactly: other letter case, a trailing space, unknown words and an empty
  // string are all refused with the fixed prefix followed by the given text.
  for (const char* bad : {"Draft", "draft ", "APPROVED", "", "rejected", "审核中"}) {
    EXPECT_EQ(err("draft_set_status", {{"id", id}, {"status", bad}}), std::string("未知状态: ") + bad);
  }
  // The refused calls must leave the whole row, stamps included, as it was.
  EXPECT_EQ(one("SELECT * FROM drafts"), before);
}

TEST_F(DraftsTest, ReviewNoteReplacesBothRemarksAndKeepsStatus) {
  const std::string id = ok("draft_create", {{"payload", json::object()}})["id"];
  ok("draft_set_status", {{"id", id}, {"status", "in_review"}});
  EXPECT_EQ(ok("draft_set_review", {{"id", id}, {"note", "语气再克制些"}, {"reason", "标题夸张"}}), json());
  json d = ok("draft_get", {{"id", id}});
  EXPECT_EQ(d["reviewNote"], "语气再克制些");
  EXPECT_EQ(d["rejectReason"], "标题夸张");
  EXPECT_EQ(d["status"], "in_review");
  // Empty strings replace both remarks, which clears them.
  ok("draft_set_review", {{"id", id}, {"note", ""}, {"reason", ""}});
  d = ok("draft_set_status", {{"id", id}, {"status", "draft"}});
  EXPECT_EQ(d["reviewNote"], "");
  EXPECT_EQ(d["rejectReason"], "");
  // submitted_at was stamped by in_review earlier and is still set.
  EXPECT_NE(one("SELECT submitted_at FROM drafts"), "NULL");  // moving back clears nothing
}

TEST_F(DraftsTest, DeleteRemovesTheDraftItsRevisionsAndItsCommentsOnly) {
  ok("draft_create", {{"payload", {{"id", "gone"}}}});
  ok("draft_update", {{"id", "gone"}, {"patch", {{"content", "changed"}}}});
  ok("draft_create", {{"payload", {{"id", "kept"}}}});
  ok("comment_add", {{"payload", {{"draftId", "gone"}, {"content", "x"}}}});
  ok("comment_add", {{"payload", {{"draftId", "kept"}, {"content", "y"}}}});
  // A comment on a draft id that does not exist is still accepted, which gives an orphan comment
  // to check below.
  ok("comment_add", {{"payload", {{"draftId", "orphan"}, {"content", "z"}}}});

  EXPECT_EQ(ok("draft_delete", {{"id", "gone"}}), json());
  EXPECT_EQ(err("draft_get", {{"id", "gone"}}), "get draft gone: Query returned no rows");
  EXPECT_EQ(rows("SELECT draft_id FROM draft_revisions ORDER BY 1"), (std::vector<std::string>{"kept"}));
  // Deleting "gone" removed its two revisions and its comment, while the other draft's rows and
  // the orphan comment remain.
  EXPECT_EQ(rows("SELECT draft_id FROM draft_comments ORDER BY 1"), (std::vector<std::string>{"kept", "orphan"}));
}

TEST_F(DraftsTest, DraftRowsAreReadLenientlyFromATableOfAnotherShape) {
  // A drafts table made elsewhere, without declared types and lacking some columns: the schema
  // leaves it as it is, and every value that is missing or of another class reads as the default.
  std::filesystem::create_directories(db_file_.parent_path());
  // The table is made before any store command, so the store's schema step finds drafts already
  // there and must leave it alone.
  exec("CREATE TABLE drafts (id, title, content, word_count, version, status, import_type, domain_code, "
       "created_at, updated_at)");
  // Each column gets a different storage class: integer id and title, blob content, real
  // word_count, text version, null status, integer import_type, real domain_code.
  exec("INSERT INTO drafts VALUES (7, 42, X'00FF', 2.5, 'abc', NULL, 3, 1.5, 'c', 'u')");
  json list = ok("draft_list");
  ASSERT_EQ(list.size(), 1u);
  // A text member reads TEXT or INTEGER storage, an integer member reads only INTEGER, and
  // anything else gives the member's default, whether that default is a value or null.
  EXPECT_EQ(list[0], (json{{"id", "7"},          // INTEGER in a text member: its decimal text
                           {"title", "42"},
                           {"content", ""},      // BLOB
                           {"wordCount", 0},     // REAL
                           {"version", 1},       // TEXT
                           {"status", "draft"},  // NULL
                           {"importType", "3"},
                           {"domainCode", nullptr},  // REAL
                           {"createdAt", "c"},
                           {"updatedAt", "u"},
                           {"template", "business-depth"},  // missing columns
                           {"reviewNote", ""},
                           {"rejectReason", ""},
                           {"originalContent", nullptr},
                           {"importSource", nullptr},
                           {"spotId", nullptr}}));
  // The schema text is unchanged, so no column was added and no table was rebuilt.
  EXPECT_EQ(one("SELECT sql FROM sqlite_master WHERE name='drafts'"),
            "CREATE TABLE drafts (id, title, content, word_count, version, status, import_type, domain_code, "
            "created_at, updated_at)");
}

TEST_F(DraftsTest, RevisionsAreReadStrictly) {
  ok("draft_create", {{"payload", {{"id", "d"}}}});
  // Here word_count is REAL; unlike draft rows, a revision row of the wrong type fails the whole
  // read instead of falling back to a default.
  exec("INSERT INTO draft_revisions (id,draft_id,version,content_snapshot,word_count,created_at) "
       "VALUES ('r2','d',2,'body',1.5,'t')");
  EXPECT_EQ(err("draft_revisions", {{"id", "d"}}), "Invalid column type Real at index: 3, name: word_count");
  // word_count is set back to an integer so that the next failure comes from the BLOB in
  // content_snapshot.
  exec("UPDATE draft_revisions SET word_count=0, content_snapshot=X'41' WHERE id='r2'");
  EXPECT_EQ(err("draft_revisions", {{"id", "d"}}), "Invalid column type Blob at index: 1, name: content_snapshot");
}

// The operations that run several statements leave nothing behind when a later one fails.
TEST_F(DraftsTest, CreateRollsBackTheDraftWhenItsFirstRevisionFails) {
  // This first command creates the schema, because the trigger below needs draft_revisions to
  // exist.
  ok("draft_list");
  exec("CREATE TRIGGER no_revisions BEFORE INSERT ON draft_revisions BEGIN SELECT RAISE(ABORT, '修订表只读'); END");
  EXPECT_EQ(err("draft_create", {{"payload", {{"id", "x"}, {"title", "t"}}}}), "create revision: 修订表只读");
  // The error comes from the revision insert, and no draft row remains, so the draft and its first
  // revision are written all or nothing.
  EXPECT_EQ(one("SELECT count(*) FROM drafts"), "0");
  EXPECT_EQ(err("draft_get", {{"id", "x"}}), "get draft x: Query returned no rows");
}

TEST_F(DraftsTest, UpdateRollsBackTitleAndBodyWhenTheRevisionFails) {
  json created = ok("draft_create", {{"payload", {{"id", "x"}, {"title", "旧标题"}, {"content", "旧正文"}}}});
  exec("CREATE TRIGGER no_revisions BEFORE INSERT ON draft_revisions BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  // The prefix is "revision: ", not the "create revision: " that draft_create uses.
  EXPECT_EQ(err("draft_update", {{"id", "x"}, {"patch", {{"title", "新"}, {"content", "新正文"}, {"wordCount", 3}}}}),
            "revision: disk says no");
  EXPECT_EQ(ok("draft_get", {{"id", "x"}}), created);
  // A failing body update after a title update leaves the title alone too.
  exec("CREATE TRIGGER no_bodies BEFORE UPDATE OF content ON drafts BEGIN SELECT RAISE(ABORT, 'frozen'); END");
  // The content equals the stored body, but the UPDATE still sets content and fires the trigger;
  // its bare message comes back with no prefix, and the title written earlier in the same call is
  // undone.
  EXPECT_EQ(err("draft_update", {{"id", "x"}, {"patch", {{"title", "新"}, {"content", "旧正文"}}}}), "frozen");
  EXPECT_EQ(ok("draft_get", {{"id", "x"}}), created);
}

TEST_F(DraftsTest, DeleteRollsBackEarlierDeletionsWhenTheDraftRowCannotGo) {
  ok("draft_create", {{"payload", {{"id", "x"}}}});
  ok("comment_add", {{"payload", {{"draftId", "x"}, {"content", "c"}}}});
  exec("CREATE TRIGGER keep_drafts BEFORE DELETE ON drafts BEGIN SELECT RAISE(ABORT, 'locked by policy'); END");
  // The trigger blocks only the drafts row, so the counts below show that the revision and comment
  // deletions made earlier in the call were rolled back.
  EXPECT_EQ(err("draft_delete", {{"id", "x"}}), "locked by policy");
  EXPECT_EQ(one("SELECT count(*) FROM draft_revisions"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM draft_comments"), "1");
}

}  // namespace
}  // namespace lark::test
