// Per-paragraph comments through the store commands, on a real SQLite file.
#include "store_fixture.h"

namespace lark::test {
namespace {

using CommentsTest = StoreTest;

// Reduces a comment list to its content strings in list order, so ordering checks compare plain
// vectors.
std::vector<std::string> contents(const json& list) {
  std::vector<std::string> out;
  for (const json& c : list) out.push_back(c["content"]);
  return out;
}

TEST_F(CommentsTest, AddWithDraftIdAndContentOnlyStoresTheDefaults) {
  json list = ok("comment_add", {{"payload", {{"draftId", "d"}, {"content", "这句有歧义"}}}});
  ASSERT_EQ(list.size(), 1u);
  const json& c = list[0];
  // A stored comment has exactly nine members, and every one not given takes the default shown
  // below.
  EXPECT_EQ(c.size(), 9u);
  EXPECT_EQ(c, (json{{"id", c["id"]},
                     {"authorName", "local"},
                     {"authorRole", "owner"},
                     {"section", 0},
                     {"quote", ""},
                     {"content", "这句有歧义"},
                     {"kind", "suggestion"},
                     {"resolved", false},
                     {"createdAt", c["createdAt"]}}));
  // A 36-character id matches the hyphenated text form of a UUID.
  EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("comment_list", {{"draftId", "d"}}), list);
}

TEST_F(CommentsTest, PayloadMembersAreTakenUnchangedAndMistypedOnesCountAsMissing) {
  json c = ok("comment_add", {{"payload",
                               {{"draftId", "d"},
                                {"authorName", " 编辑 "},
                                {"authorRole", "editor"},
                                {"section", -3},
                                {"quote", "“引文”🙂"},
                                {"content", ""},
                                {"kind", "whatever"},
                                {"id", "mine"},
                                {"resolved", true}}}})[0];
  EXPECT_EQ(c["authorName"], " 编辑 ");
  EXPECT_EQ(c["authorRole"], "editor");
  EXPECT_EQ(c["section"], -3);
  EXPECT_EQ(c["quote"], "“引文”🙂");
  EXPECT_EQ(c["content"], "");
  EXPECT_EQ(c["kind"], "whatever");
  // A client-supplied id is ignored and a fresh one is generated. Likewise resolved always starts
  // false, whatever the payload says.
  EXPECT_NE(c["id"], "mine");
  EXPECT_EQ(c["resolved"], false);

  // Each payload gives a member of the wrong type. 1e2 and 2.0 are floating-point in JSON, and
  // 9223372036854775808 is one past the largest signed 64-bit integer. authorName is a number,
  // kind is null and content is an array. All of these count as missing and fall back to the
  // defaults checked below.
  for (const char* payload : {R"({"draftId":"e","section":1e2,"authorName":7,"kind":null})",
                              R"({"draftId":"e","section":2.0,"content":["x"]})",
                              R"({"draftId":"e","section":9223372036854775808})"}) {
    ok("comment_add", {{"payload", parse_json(payload)}});
  }
  for (const json& e : ok("comment_list", {{"draftId", "e"}})) {
    EXPECT_EQ(e["section"], 0);
    EXPECT_EQ(e["authorName"], "local");
    EXPECT_EQ(e["kind"], "suggestion");
    EXPECT_EQ(e["content"], "");
  }
  // Not an object: an empty payload, filed under the empty draft id.
  EXPECT_EQ(ok("comment_add", {{"payload", "text"}}).size(), 1u);
  // The payload was not an object, so the comment was filed under the empty draft id.
  EXPECT_EQ(ok("comment_list", {{"draftId", ""}}).size(), 1u);
}

TEST_F(CommentsTest, ListIsByParagraphThenByCreationTime) {
  ok("comment_add", {{"payload", {{"draftId", "d"}, {"section", 3}, {"content", "三-甲"}}}});
  ok("comment_add", {{"payload", {{"draftId", "d"}, {"section", 1}, {"content", "一"}}}});
  ok("comment_add", {{"payload", {{"draftId", "d"}, {"section", 3}, {"content", "三-乙"}}}});
  // The timestamps are rewritten so that 三-甲 is one millisecond earlier than 三-乙. Insertion order
  // alone then cannot explain the result: section 1 sorts before 3, and creation time orders
  // comments within a section.
  exec("UPDATE draft_comments SET created_at='2025-01-01T00:00:00+00:00' WHERE content='三-甲';"
       "UPDATE draft_comments SET created_at='2025-01-01T00:00:00.001+00:00' WHERE content='三-乙';");
  EXPECT_EQ(contents(ok("comment_list", {{"draftId", "d"}})), (std::vector<std::string>{"一", "三-甲", "三-乙"}));
  EXPECT_EQ(ok("comment_list", {{"draftId", "other"}}), json::array());
}

TEST_F(CommentsTest, CommentsOfAnUnknownDraftStayWhenOtherDraftsAreDeleted) {
  ok("draft_create", {{"payload", {{"id", "real"}}}});
  // Comments are not tied to an existing draft. Deleting a real draft and an unknown id both leave
  // the comments of "ghost" in place.
  ok("comment_add", {{"payload", {{"draftId", "ghost"}, {"content", "孤儿评论"}}}});
  ok("draft_delete", {{"id", "real"}});
  ok("draft_delete", {{"id", "other"}});
  EXPECT_EQ(contents(ok("comment_list", {{"draftId", "ghost"}})), (std::vector<std::string>{"孤儿评论"}));
}

TEST_F(CommentsTest, ResolveNeedsBothIdsAndWorksBothWays) {
  const std::string id = ok("comment_add", {{"payload", {{"draftId", "a"}, {"content", "x"}}}})[0]["id"];
  ok("comment_add", {{"payload", {{"draftId", "b"}, {"content", "y"}}}});
  ok("draft_create", {{"payload", {{"id", "a"}}}});
  const std::string draft_before = one("SELECT updated_at FROM drafts WHERE id='a'");

  // The right comment id under another draft: nothing changes, and that other draft's list comes back.
  json other = ok("comment_resolve", {{"draftId", "b"}, {"id", id}, {"resolved", true}});
  EXPECT_EQ(contents(other), (std::vector<std::string>{"y"}));
  EXPECT_EQ(other[0]["resolved"], false);
  EXPECT_EQ(ok("comment_list", {{"draftId", "a"}})[0]["resolved"], false);

  json list = ok("comment_resolve", {{"draftId", "a"}, {"id", id}, {"resolved", true}});
  EXPECT_EQ(list[0]["resolved"], true);
  list = ok("comment_resolve", {{"draftId", "a"}, {"id", id}, {"resolved", false}});
  EXPECT_EQ(list[0]["resolved"], false);
  // An unknown comment id is a silent no-op that returns the unchanged list.
  EXPECT_EQ(ok("comment_resolve", {{"draftId", "a"}, {"id", "nope"}, {"resolved", true}}), list);
  // Resolving a comment leaves its draft's updated_at as it was.
  EXPECT_EQ(one("SELECT updated_at FROM drafts WHERE id='a'"), draft_before);
}

TEST_F(CommentsTest, ResolvedReadsAnyNonZeroIntegerAsTrue) {
  ok("comment_add", {{"payload", {{"draftId", "d"}, {"content", "x"}}}});
  // resolved is read as a boolean from any non-zero integer, not only 1.
  exec("UPDATE draft_comments SET resolved=7");
  EXPECT_EQ(ok("comment_list", {{"draftId", "d"}})[0]["resolved"], true);
}

TEST_F(CommentsTest, RowsAreReadStrictly) {
  ok("comment_add", {{"payload", {{"draftId", "d"}, {"content", "x"}}}});
  // A real value in section breaks the strict read; index 3 is section's column position.
  exec("UPDATE draft_comments SET section=1.5");
  EXPECT_EQ(err("comment_list", {{"draftId", "d"}}), "Invalid column type Real at index: 3, name: section");
  // The insert itself stays when reading the list afterwards fails.
  EXPECT_EQ(err("comment_add", {{"payload", {{"draftId", "d"}, {"content", "y"}}}}),
            "Invalid column type Real at index: 3, name: section");
  EXPECT_EQ(one("SELECT count(*) FROM draft_comments"), "2");
}

TEST_F(CommentsTest, FailedInsertIsPrefixed) {
  // Running a command first makes the store create its tables, which the trigger below needs.
  ok("comment_list", {{"draftId", "d"}});
  exec("CREATE TRIGGER no_comments BEFORE INSERT ON draft_comments BEGIN SELECT RAISE(ABORT, '评论已关闭'); END");
  // The trigger's abort message is passed through behind the "add comment: " prefix.
  EXPECT_EQ(err("comment_add", {{"payload", {{"draftId", "d"}}}}), "add comment: 评论已关闭");
}

}  // namespace
}  // namespace lark::test
