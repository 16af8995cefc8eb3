// The topic catalogue and subscriptions within the plan's limit.
#include <gtest/gtest.h>

#include <set>

#include "cloud_fixture.h"

namespace lark::test {
namespace {

using Catalogue = CloudTest;

std::vector<std::string> codes_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t["code"]);
  return out;
}

TEST_F(Catalogue, DomainsCarryCountsIconsAndTopTopics) {
  std::string token = register_user(api(), fresh_email("domains"));
  Reply r = api().get("/api/v1/domains", token);
  ASSERT_EQ(r.status, 200) << r.text;
  ASSERT_TRUE(r.body.is_array());
  std::set<std::string> codes;
  int topics = 0;
  bool some_domain_has_hidden_topics = false;
  for (const auto& d : r.body) {
    codes.insert(d["code"].get<std::string>());
    for (const char* key : {"name", "description", "icon"})
      EXPECT_FALSE(d[key].get<std::string>().empty()) << key << " of " << d["code"];
    int count = d["topic_count"];
    topics += count;
    ASSERT_TRUE(d["top_topics"].is_array());
    EXPECT_LE(d["top_topics"].size(), static_cast<std::size_t>(count));
    EXPECT_FALSE(d["top_topics"].empty());
    if (d["top_topics"].size() < static_cast<std::size_t>(count)) some_domain_has_hidden_topics = true;
    for (const auto& t : d["top_topics"]) {
      EXPECT_FALSE(t["code"].get<std::string>().empty());
      EXPECT_FALSE(t["name"].get<std::string>().empty());
    }

    // The domain's full topic list agrees with its count and starts with its top topics.
    Reply list = api().get("/api/v1/topics?domain=" + d["code"].get<std::string>(), token);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < d["top_topics"].size(); ++i) EXPECT_EQ(list.body[i]["code"], d["top_topics"][i]["code"]);
  }
  for (const char* needed : {"ai_tech", "finance", "invest", "growth"}) EXPECT_TRUE(codes.count(needed)) << needed;
  EXPECT_GT(codes.size(), 4u);
  EXPECT_GE(topics, 40);
  EXPECT_TRUE(some_domain_has_hidden_topics);

  Reply all = api().get("/api/v1/topics", token);
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body.size(), static_cast<std::size_t>(topics));
  for (const auto& t : all.body) EXPECT_FALSE(t["keywords"].empty()) << t;

  Reply unknown = api().get("/api/v1/topics?domain=no_such", token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["detail"], "领域不存在：no_such");
}

TEST_F(Catalogue, SubscriptionsStayWithinThePlanLimit) {
  std::string token = register_user(api(), fresh_email("subscribe"));
  Reply mine = api().get("/api/v1/me/topics", token);
  ASSERT_EQ(mine.status, 200);
  EXPECT_TRUE(mine.body.empty());

  // Within the free plan's five topics, in two requests; a repeated code is taken once.
  Reply first = api().post("/api/v1/me/topics", {{"topic_codes", {"llm", "funds", "llm"}}}, token);
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["added"], json({"llm", "funds"}));
  Reply second = api().post("/api/v1/me/topics", {{"topic_codes", {"gold", "reading", "writing", "funds"}}}, token);
  ASSERT_EQ(second.status, 200) << second.text;
  EXPECT_EQ(second.body["added"], json({"gold", "reading", "writing"}));

  mine = api().get("/api/v1/me/topics", token);
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(codes_of(mine.body), (std::vector<std::string>{"llm", "funds", "gold", "reading", "writing"}));
  EXPECT_EQ(mine.body[0]["name"], "大模型");
  EXPECT_FALSE(mine.body[0]["keywords"].empty());
  EXPECT_EQ(api().get("/api/v1/auth/me", token).body["plan"]["quota"]["topicsUsed"], 5);

  // Past the limit: refused as a whole, with a sentence the client shows as it stands.
  Reply over = api().post("/api/v1/me/topics", {{"topic_codes", {"macro"}}}, token);
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(over.body["detail"], "当前套餐「免费版」最多订阅 5 个主题，已订阅 5 个。升级会员可解锁更多主题。");
  EXPECT_EQ(api().get("/api/v1/me/topics", token).body.size(), 5u);
  // Codes already held are no change and pass.
  EXPECT_EQ(api().post("/api/v1/me/topics", {{"topic_codes", {"gold"}}}, token).status, 200);

  // Unsubscribing frees a place.
  Reply off = api().del("/api/v1/me/topics/gold", token);
  ASSERT_EQ(off.status, 200) << off.text;
  EXPECT_EQ(off.body["removed"], true);
  EXPECT_EQ(codes_of(off.body["topics"]), (std::vector<std::string>{"llm", "funds", "reading", "writing"}));
  EXPECT_EQ(api().del("/api/v1/me/topics/gold", token).body["removed"], false);
  EXPECT_EQ(api().post("/api/v1/me/topics", {{"topic_codes", {"macro"}}}, token).status, 200);
  // Two at once where one place is left: nothing is added.
  ASSERT_EQ(api().del("/api/v1/me/topics/macro", token).status, 200);
  EXPECT_EQ(api().post("/api/v1/me/topics", {{"topic_codes", {"macro", "sleep"}}}, token).status, 403);
  EXPECT_EQ(api().get("/api/v1/me/topics", token).body.size(), 4u);
}

TEST_F(Catalogue, SubscriptionRefusalsNameTheField) {
  std::string token = register_user(api(), fresh_email("subbad"));
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* loc;
  } cases[] = {
      {"missing list", R"({})", 422, "body.topic_codes"},
      {"not a list", R"({"topic_codes": "llm"})", 422, "body.topic_codes"},
      {"empty list", R"({"topic_codes": []})", 422, "body.topic_codes"},
      {"number entry", R"({"topic_codes": ["llm", 7]})", 422, "body.topic_codes.1"},
      {"unknown code", R"({"topic_codes": ["x' OR '1'='1"]})", 422, "body.topic_codes.0"},
      {"not JSON", R"({"topic_codes": [)", 400, ""},
  };
  for (const auto& c : cases) {
    Reply r = api().post_text("/api/v1/me/topics", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    EXPECT_EQ(detail_loc(r), c.loc) << c.name;
    EXPECT_FALSE(detail_text(r).empty()) << c.name;
  }
  EXPECT_TRUE(api().get("/api/v1/me/topics", token).body.empty());

  Reply unknown = api().del("/api/v1/me/topics/%27%20OR%201%3D1", token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["detail"], "主题不存在：' OR 1=1");
}

TEST_F(Catalogue, SourcesAndPlansAreListed) {
  std::string token = register_user(api(), fresh_email("sources"));
  Reply sources = api().get("/api/v1/sources", token);
  ASSERT_EQ(sources.status, 200);
  ASSERT_FALSE(sources.body.empty());
  int spots = 0;
  for (const auto& s : sources.body) spots += s["spotCount"].get<int>();
  EXPECT_GE(spots, 100);

  // Plans are open to everyone; with a token the caller's plan is marked.
  Reply open = api().get("/api/v1/plans");
  ASSERT_EQ(open.status, 200);
  ASSERT_GE(open.body.size(), 2u);
  EXPECT_EQ(open.body[0]["code"], "free");
  EXPECT_EQ(open.body[0]["current"], false);
  bool unlimited = false;
  for (const auto& p : open.body) unlimited = unlimited || p["limits"]["channels"] == -1;
  EXPECT_TRUE(unlimited);
  EXPECT_EQ(api().get("/api/v1/plans", token).body[0]["current"], true);
  EXPECT_EQ(api().get("/api/v1/plans", "forged").status, 200);
}

}  // namespace
}  // namespace lark::test
