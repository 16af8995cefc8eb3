/*
 * Checks the wording wechat_error_message gives for each WeChat error code, along with the two
 * helpers beside it. Each row lists phrases the message must contain. For every listed code the
 * raw English errmsg must not appear; only the unlisted 99999 is expected to show its number and
 * raw text.
 */
#include "publish/wechat_errors.h"

#include <gtest/gtest.h>

namespace lark::publish {
namespace {

TEST(WeChatErrors, EachCodeSaysWhatToDo) {
  struct Row {
    std::int64_t code;
    const char* errmsg;
    std::vector<const char*> says;
  } rows[] = {
      {40164, "invalid ip 203.0.113.7 ipv6 ::ffff:203.0.113.7, not in whitelist rid: 1",
       {"203.0.113.7 不在该公众号的 IP 白名单中", "设置与开发 → 基本配置", "IP白名单", "添加该地址"}},
      {61004, "access clientip is not registered", {"本机的公网 IP 不在", "IP白名单", "添加本机的公网 IP"}},
      {40125, "invalid appsecret", {"AppSecret 不正确", "重新填写"}},
      {40013, "invalid appid", {"AppID 不正确"}},
      {45009, "reach max api daily quota limit", {"次数已达上限", "明天"}},
      {45166, "invalid content", {"拒绝了正文"}},
      {40007, "invalid media_id", {"拒绝了封面", "JPG 或 PNG"}},
      {45003, "title size out of limit", {"标题过长", "32"}},
      {45004, "description size out of limit", {"摘要过长", "128"}},
      {-1, "system error", {"繁忙", "稍后"}},
      {42001, "access_token expired", {"凭证已失效"}},
      {99999, "something new", {"99999", "something new"}},
  };
  for (const auto& row : rows) {
    const std::string message = wechat_error_message(row.code, row.errmsg);
    for (const char* part : row.says) EXPECT_NE(message.find(part), std::string::npos) << row.code << ": " << message;
    if (row.code != 99999) {
      EXPECT_EQ(message.find(row.errmsg), std::string::npos) << "no raw English: " << message;
    }
  }
}

TEST(WeChatErrors, WhitelistAddressAndTokenCodes) {
  // The address is taken from after "invalid ip" and stops before the ipv6 part; a message with no
  // address gives an empty string.
  EXPECT_EQ(whitelist_address("invalid ip 1.2.3.4 ipv6 ::ffff:1.2.3.4, not in whitelist"), "1.2.3.4");
  EXPECT_EQ(whitelist_address("invalid ip 2001:db8::1, not in whitelist"), "2001:db8::1");
  EXPECT_EQ(whitelist_address("access clientip is not registered"), "");
  // Only 40001 and 42001 count as token errors here; the other codes, 40014 among them, must stay
  // out.
  for (std::int64_t code : {40001, 42001}) EXPECT_TRUE(is_token_error(code)) << code;
  for (std::int64_t code : {-1, 0, 40013, 40125, 40014}) EXPECT_FALSE(is_token_error(code)) << code;
}

}  // namespace
}  // namespace lark::publish
