// The three text commands through the real `larkwell-studio call`: the exact JSON each prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "support/process.h"

namespace lark {
namespace {

// One call of the studio binary; `args` is serialized with to_text and sent as the command's
// argument JSON.
struct CallRow {
  std::string command;
  json args;
  std::string out;  // the whole line printed on stdout
};

TEST(TextCommands, PrintExactJson) {
  // A kept line of more than 30 units with "▲", another with "侵删": byte order puts "▲" first.
  const std::string tri = "这篇文章写得很好，内容翔实，▲可以看到更多的分析和数据资料。";
  const std::string del = "这篇文章写得很好，内容翔实，侵删可以看到更多的分析和数据资料。";
  // Keys in each expected object are in alphabetical order, and whole lines are compared, so key
  // order is pinned too. In the last row the list number is dropped: 4 title letters + 3 + 4 + 6 +
  // 2 gives 19, and the score is 100 − 8 − 8 − 20 = 64.
  const std::vector<CallRow> rows = {
      {"import_clean", {{"text", ""}},
       R"({"ok":{"promoHits":[],"removed":0,"text":"","truncated":true,"wordCount":0}})"},
      {"import_clean", {{"text", "扫码关注我们\n\n　　第一段。\r\n———\n"}},
       R"({"ok":{"promoHits":[],"removed":1,"text":"第一段。","truncated":true,"wordCount":5}})"},
      {"import_clean", {{"text", del + "\n\n" + tri + "\n扫码\n" + tri}},
       R"({"ok":{"promoHits":["▲","侵删"],"removed":1,"text":")" + del + "\\n\\n" + tri + "\\n" + tri +
           R"(","truncated":false,"wordCount":134}})"},
      {"count_words", {{"text", "你好，world!"}}, R"({"ok":5})"},
      {"count_words", {{"text", "😀 a-b"}}, R"({"ok":3})"},
      {"inspect_article", {{"markdown", ""}},
       R"({"ok":{"blocking":true,"findings":[)"
       R"({"fix":"公众号标题决定点开率，加一个 # 开头的标题","message":"没有 H1 标题","rule":"title_missing","severity":"block"},)"
       R"({"fix":"公众号长文更容易被推荐，可补到 800 字以上","message":"正文约 0 字，偏短","rule":"content_too_short","severity":"warn"}],)"
       R"("score":72,"word_count":0}})"},
      {"inspect_article", {{"markdown", "# 标题\n\n正文。"}},
       R"({"ok":{"blocking":false,"findings":[)"
       R"({"fix":"补上主体和关键信息","message":"标题只有 2 字，信息量不足","rule":"title_too_short","severity":"warn"},)"
       R"({"fix":"公众号长文更容易被推荐，可补到 800 字以上","message":"正文约 4 字，偏短","rule":"content_too_short","severity":"warn"}],)"
       R"("score":84,"word_count":4}})"},
      {"inspect_article", {{"markdown", "# 标题标题\n\n1. 第一点. 总而言之，值得注意的是，赋能"}},
       R"({"ok":{"blocking":true,"findings":[)"
       R"({"fix":"公众号长文更容易被推荐，可补到 800 字以上","message":"正文约 19 字，偏短","rule":"content_too_short","severity":"warn"},)"
       R"({"fix":"换成具体表达。公众号读者对套话非常敏感","message":"出现 3 处典型 AI 套话：总而言之、值得注意的是、赋能","rule":"ai_tone","severity":"warn"},)"
       R"({"fix":"确认文章是否完整","message":"结尾没有标点，可能没写完","rule":"truncated","severity":"block"}],)"
       R"("score":64,"word_count":19}})"},
  };
  for (const auto& row : rows) {
    auto r = test::run_call(row.command, to_text(row.args));
    // stderr is printed on failure to show why the call did not exit cleanly.
    EXPECT_EQ(r.exit_code, 0) << row.command << ": " << r.err;
    // Each command prints one line, so the expected JSON gets its line feed appended.
    EXPECT_EQ(r.out, row.out + "\n") << row.command;
  }
}

TEST(TextCommands, TextMustBeAString) {
  // A number where a string is required makes the call exit with status 1, and the error is
  // printed on stdout.
  auto r = test::run_call("count_words", R"({"text":42})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("invalid args `text` for command `count_words`"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace lark
