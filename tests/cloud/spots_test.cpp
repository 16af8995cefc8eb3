// The spot feed and its filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cloud_fixture.h"

namespace lark::test {
namespace {

class Spots : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    token_ = register_user(api(), fresh_email("spots"));
    ASSERT_FALSE(token_.empty());
  }
  json spots(const std::string& query) {
    Reply r = api().get("/api/v1/spots?" + query, token_);
    EXPECT_EQ(r.status, 200) << query << ": " << r.text;
    EXPECT_TRUE(r.body.is_array()) << query;
    return r.body.is_array() ? r.body : json::array();
  }
  std::string token_;
};

bool has_topic(const json& spot, const std::string& code) {
  for (const auto& c : spot["topicCodes"])
    if (c == code) return true;
  return false;
}

void expect_by_score(const json& list) {
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_GE(list[i - 1]["score"].get<double>(), list[i]["score"].get<double>()) << "at " << i;
}

TEST_F(Spots, RecordsCarryEveryFieldTheClientReads) {
  json list = spots("limit=100");
  ASSERT_EQ(list.size(), 100u);
  expect_by_score(list);
  std::set<std::string> ids;
  int no_url = 0, no_summary = 0, no_date = 0;
  for (const auto& s : list) {
    for (const char* key : {"id", "title", "summary", "url", "sourceName", "publishedAt", "domainCode"})
      ASSERT_TRUE(s[key].is_string()) << key << " in " << s;
    ASSERT_TRUE(s["score"].is_number());
    ASSERT_TRUE(s["topicCodes"].is_array());
    EXPECT_FALSE(s["topicCodes"].empty());
    EXPECT_FALSE(s["title"].get<std::string>().empty());
    EXPECT_FALSE(s["sourceName"].get<std::string>().empty());
    ids.insert(s["id"].get<std::string>());
    no_url += s["url"] == "";
    no_summary += s["summary"] == "";
    no_date += s["publishedAt"] == "";
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_GT(no_url, 0);
  EXPECT_GT(no_summary, 0);
  EXPECT_GT(no_date, 0);
  EXPECT_EQ(spots("").size(), 30u);  // the default limit
}

TEST_F(Spots, FiltersByDomainTopicAndTopicList) {
  json finance = spots("domain=finance&limit=100");
  ASSERT_FALSE(finance.empty());
  for (const auto& s : finance) EXPECT_EQ(s["domainCode"], "finance");
  expect_by_score(finance);

  json llm = spots("topic=llm&limit=100");
  ASSERT_GE(llm.size(), 2u);
  for (const auto& s : llm) EXPECT_TRUE(has_topic(s, "llm")) << s;

  // The client sends the commas of `topics` form-encoded.
  json either = spots("topics=llm%2Cgold&limit=100");
  bool saw_llm = false, saw_gold = false;
  for (const auto& s : either) {
    EXPECT_TRUE(has_topic(s, "llm") || has_topic(s, "gold")) << s;
    saw_llm = saw_llm || has_topic(s, "llm");
    saw_gold = saw_gold || has_topic(s, "gold");
  }
  EXPECT_TRUE(saw_llm && saw_gold);
  EXPECT_EQ(spots("topics=llm,gold&limit=100"), either);
  expect_by_score(either);

  // Filters combine: llm spots of the finance domain are none.
  EXPECT_TRUE(spots("domain=finance&topic=llm").empty());
  EXPECT_EQ(spots("topic=llm&limit=1").size(), 1u);
  EXPECT_EQ(spots("topic=llm&limit=1")[0], llm[0]);
  EXPECT_TRUE(spots("topic=no_such_topic").empty());
  EXPECT_TRUE(spots("topic=%27%20OR%201%3D1%20--").empty());
}

TEST_F(Spots, MineFollowsTheSubscriptions) {
  EXPECT_TRUE(spots("mine=1&limit=30").empty());  // nothing subscribed yet

  ASSERT_EQ(api().post("/api/v1/me/topics", {{"topic_codes", {"gold", "sleep"}}}, token_).status, 200);
  json mine = spots("mine=1&limit=30");
  ASSERT_FALSE(mine.empty());
  for (const auto& s : mine) EXPECT_TRUE(has_topic(s, "gold") || has_topic(s, "sleep")) << s;
  EXPECT_EQ(mine, spots("topics=gold,sleep&limit=30"));

  ASSERT_EQ(api().del("/api/v1/me/topics/gold", token_).status, 200);
  for (const auto& s : spots("mine=1")) EXPECT_TRUE(has_topic(s, "sleep")) << s;
  EXPECT_EQ(spots("mine=0&limit=30"), spots("limit=30"));
}

TEST_F(Spots, BadParametersAreRefusedByName) {
  struct Case {
    const char* query;
    const char* loc;
  } cases[] = {{"limit=0", "query.limit"},   {"limit=101", "query.limit"}, {"limit=abc", "query.limit"},
               {"limit=-3", "query.limit"},  {"limit=5x", "query.limit"},  {"mine=yes", "query.mine"}};
  for (const auto& c : cases) {
    Reply r = api().get(std::string("/api/v1/spots?") + c.query, token_);
    EXPECT_EQ(r.status, 422) << c.query;
    EXPECT_EQ(detail_loc(r), c.loc) << c.query;
    EXPECT_FALSE(detail_text(r).empty());
  }
}

}  // namespace
}  // namespace lark::test
