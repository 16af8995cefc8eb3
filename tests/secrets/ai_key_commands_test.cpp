// decrypt_ai_key and probe_fernet_key through the real `larkwell-studio call`, with the key in the
// process environment.
#include <gtest/gtest.h>

#include "answer.h"

namespace lark {
namespace {

using test::answer_of;
using test::run_process;

constexpr const char* kPrefix = "解密失败（检查云端 Fernet 密钥配置）: ";

// A key and a token of "hello" from the published vectors (the token's timestamp is from 1985).
const std::string kKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const std::string kToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

// Runs the command with LARK_FERNET_KEY set to `key` (unset when nullopt; `env` keeps an empty value).
test::Answer call_with_key(const std::optional<std::string>& key, const std::string& name, const json& args) {
  std::vector<std::string> argv = {"env", "-u", "LARK_FERNET_KEY"};
  if (key) argv.push_back("LARK_FERNET_KEY=" + *key);
  for (const std::string& word : {std::string(LARK_BINARY), std::string("call"), name, to_text(args)}) argv.push_back(word);
  return answer_of(run_process(argv));
}

TEST(DecryptAiKey, DecryptsWithTheKeyFromTheEnvironment) {
  for (const std::string& key : {kKey, kKey.substr(0, 43), " " + kKey + "\n"}) {
    for (const std::string& token : {kToken, "\n " + kToken + " \n"}) {
      auto a = call_with_key(key, "decrypt_ai_key", {{"keyCipher", token}});
      ASSERT_TRUE(a.ok) << a.err;
      EXPECT_EQ(a.value, "hello");
    }
  }
}

TEST(DecryptAiKey, EveryFailureCarriesThePrefix) {
  std::string altered = kToken;
  altered[60] = altered[60] == 'A' ? 'B' : 'A';
  const struct {
    std::optional<std::string> key;
    std::string token;
    std::string error;
  } rows[] = {
      {std::nullopt, kToken, "LARK_FERNET_KEY 配置有误: 未设置"},
      {"", kToken, "LARK_FERNET_KEY 配置有误: 为空"},
      {"   ", kToken, "LARK_FERNET_KEY 配置有误: 为空"},
      {"cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=", kToken,
       "LARK_FERNET_KEY 配置有误: 必须是 urlsafe-base64（44 字符，含末尾 '='）"},
      {"AAAAAAAAAAAAAAAAAAAAAA==", kToken,
       "LARK_FERNET_KEY 配置有误: 解码后 16 字节，必须是 32 字节（Python: Fernet.generate_key()）"},
      // The key is examined before the token.
      {std::nullopt, "garbage", "LARK_FERNET_KEY 配置有误: 未设置"},
      {kKey, "garbage", "密文格式不合法"},
      {kKey, std::string(79, 'A'), "密文格式不合法"},
      {kKey, std::string(8193, 'A'), "密文格式不合法"},
      {kKey, altered, "密钥不匹配或密文被篡改"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", kToken, "密钥不匹配或密文被篡改"},
  };
  for (const auto& row : rows) {
    auto a = call_with_key(row.key, "decrypt_ai_key", {{"keyCipher", row.token}});
    ASSERT_FALSE(a.ok) << row.error;
    EXPECT_EQ(a.err, kPrefix + row.error);
  }
}

TEST(DecryptAiKey, KeyCipherMustBeAString) {
  auto a = call_with_key(kKey, "decrypt_ai_key", {{"keyCipher", 5}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.err.rfind("invalid args `keyCipher` for command `decrypt_ai_key`: ", 0), 0u) << a.err;
}

TEST(ProbeFernetKey, NullWhenUsableElseTheKeyText) {
  const struct {
    std::optional<std::string> key;
    json expected;
  } rows[] = {
      {kKey, nullptr},
      {kKey.substr(0, 43), nullptr},
      {std::nullopt, "LARK_FERNET_KEY 配置有误: 未设置"},
      {"", "LARK_FERNET_KEY 配置有误: 为空"},
      {"%%%", "LARK_FERNET_KEY 配置有误: 必须是 urlsafe-base64（44 字符，含末尾 '='）"},
  };
  for (const auto& row : rows) {
    auto a = call_with_key(row.key, "probe_fernet_key", json::object());
    ASSERT_TRUE(a.ok) << a.err;
    EXPECT_EQ(a.value, row.expected);
  }
}

}  // namespace
}  // namespace lark
