// The channel registry through the store commands, on a real SQLite file.
#include "store_fixture.h"

namespace lark::test {
namespace {

using ChannelsTest = StoreTest;

// channel_add returns the whole list. Defaults come first and ties keep registration order, so B
// and C (both default, B added first) precede A.
TEST_F(ChannelsTest, DefaultChannelsComeFirstThenByRegistrationTime) {
  EXPECT_EQ(ok("channel_list"), json::array());
  ok("channel_add", {{"name", "A"}, {"appId", "wx-a"}, {"isDefault", false}});
  ok("channel_add", {{"name", "B"}, {"appId", "wx-b"}, {"isDefault", true}});
  json list = ok("channel_add", {{"name", "C"}, {"appId", "wx-c"}, {"isDefault", true}});
  std::vector<std::string> names;
  for (const json& c : list) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "A"}));
  // An entry has exactly these four members; the stored id comes back as given.
  EXPECT_EQ(list[0], (json{{"id", list[0]["id"]}, {"name", "B"}, {"appId", "wx-b"}, {"isDefault", true}}));
  EXPECT_EQ(list[2]["isDefault"], false);
  EXPECT_EQ(ok("channel_list"), list);
}

// Neither name nor appId is unique, and empty strings are accepted; every add gets its own id.
TEST_F(ChannelsTest, SameNameTwiceAndEmptyTextsMakeSeparateChannels) {
  ok("channel_add", {{"name", "公众号"}, {"appId", "wx1"}, {"isDefault", false}});
  json list = ok("channel_add", {{"name", "公众号"}, {"appId", "wx1"}, {"isDefault", false}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  list = ok("channel_add", {{"name", ""}, {"appId", ""}, {"isDefault", false}});
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(ChannelsTest, RowsAreReadStrictly) {
  ok("channel_add", {{"name", "A"}, {"appId", "wx"}, {"isDefault", true}});
  exec("UPDATE channels SET is_default='yes'");
  // is_default must read back as an integer. Text there makes the read fail with this message, and
  // index 3 is its column position.
  EXPECT_EQ(err("channel_list"), "Invalid column type Text at index: 3, name: is_default");
  EXPECT_EQ(err("channel_add", {{"name", "B"}, {"appId", "wx"}, {"isDefault", false}}),
            "Invalid column type Text at index: 3, name: is_default");
  // The insert commits even though the list read that follows it fails, so the table holds both
  // rows.
  EXPECT_EQ(one("SELECT count(*) FROM channels"), "2");  // the new channel stays registered
}

}  // namespace
}  // namespace lark::test
