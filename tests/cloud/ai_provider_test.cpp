// The AI provider behind authorisations: how the operator configures it, what the client gets
// (the provider and its key as a Fernet token that the client's own decryption reads), and what
// happens without one.
#include <gtest/gtest.h>

#include "cloud_process.h"

namespace lark::test {
namespace {

// What `larkwell-studio call decrypt_ai_key` makes of a token with LARK_FERNET_KEY set to `key`.
json client_decrypt(const std::string& token, const std::string& key) {
  ProcessResult r = run_call("decrypt_ai_key", to_text(json{{"keyCipher", token}}), {{"LARK_FERNET_KEY", key}});
  return parse_json(r.out);
}

std::vector<std::string> cloud_args(const std::string& db, std::vector<std::string> extra) {
  std::vector<std::string> args = {LARK_CLOUD_BINARY, "--port", "0", "--db", db};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(CloudAi, AuthorisationCarriesTheProviderAndAKeyTheClientDecrypts) {
  TempDir dir;
  // The key without its "=" is the same key, as the client reads it either way.
  std::string bare_key = std::string(kTestFernetKey).substr(0, 43);
  write_file(dir.path() + "/provider.key", "sk-from-a-file-42\n");
  write_file(dir.path() + "/fernet.key", bare_key + "\n");
  write_file(dir.path() + "/claude.json", to_text(json{{"provider", "anthropic"},
                                                       {"endpoint", "https://ai.example.com/v1/messages"},
                                                       {"model", "file-model"},
                                                       {"apiKey", "sk-ant-file-key"},
                                                       {"fernetKey", kTestFernetKey}}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* provider;
    const char* endpoint;
    const char* model;
    const char* key;
  } cases[] = {
      {"file", {"--ai-config", dir.path() + "/claude.json"}, "anthropic", "https://ai.example.com/v1/messages",
       "file-model", "sk-ant-file-key"},
      {"options",
       {"--ai-endpoint", "http://127.0.0.1:8080/v1/chat/completions", "--ai-model", "qwen-plus", "--ai-key-file",
        dir.path() + "/provider.key", "--fernet-key-file", dir.path() + "/fernet.key"},
       "openai", "http://127.0.0.1:8080/v1/chat/completions", "qwen-plus", "sk-from-a-file-42"},
      {"options over the file",
       {"--ai-config", dir.path() + "/claude.json", "--ai-model", "option-model", "--ai-key-file",
        dir.path() + "/provider.key"},
       "anthropic", "https://ai.example.com/v1/messages", "option-model", "sk-from-a-file-42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudProcess cloud(c.args);
    ASSERT_TRUE(cloud.ok()) << cloud.listening_line();
    Api api(cloud.port());
    std::string token = register_user(api, fresh_email("ai"));
    ASSERT_FALSE(token.empty());

    Reply first = api.post("/api/v1/ai/authorize", {{"scene", "润色"}, {"estTokens", 800}}, token);
    ASSERT_EQ(first.status, 200) << first.text;
    EXPECT_EQ(first.body["authorized"], true);
    EXPECT_EQ(first.body["scene"], "润色");
    EXPECT_EQ(first.body["estTokens"], 800);
    EXPECT_EQ(first.body["quota"]["aiUsed"], 1);
    EXPECT_EQ(first.body["provider"], c.provider);
    EXPECT_EQ(first.body["endpoint"], c.endpoint);
    EXPECT_EQ(first.body["model"], c.model);
    EXPECT_EQ(first.text.find(c.key), std::string::npos) << "the key travels only enciphered";
    const std::string cipher = first.body["keyCipher"];
    EXPECT_EQ(client_decrypt(cipher, kTestFernetKey), json({{"ok", c.key}}));
    EXPECT_EQ(client_decrypt(cipher, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
              json({{"err", "解密失败（检查云端 Fernet 密钥配置）: 密钥不匹配或密文被篡改"}}));

    // Every authorisation enciphers afresh (a new IV), so no two tokens are alike.
    Reply second = api.post("/api/v1/ai/authorize", {{"scene", "扩写"}}, token);
    ASSERT_EQ(second.status, 200) << second.text;
    EXPECT_NE(second.body["keyCipher"], first.body["keyCipher"]);
    EXPECT_EQ(client_decrypt(second.body["keyCipher"], bare_key), json({{"ok", c.key}}));
    EXPECT_EQ(api.post("/api/v1/ai/report", {{"grantId", first.body["grantId"]}, {"outputTokens", 300}}, token).status,
              200);
    EXPECT_EQ(cloud.stop(), 0);
  }
}

TEST(CloudAi, WithoutAProviderAuthorisationIsRefusedAndCostsNoCall) {
  TempDir dir;
  write_file(dir.path() + "/fernet.key", std::string(kTestFernetKey) + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"nothing configured", {}},
      {"a Fernet key alone", {"--fernet-key-file", dir.path() + "/fernet.key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudProcess cloud(c.args);
    ASSERT_TRUE(cloud.ok()) << cloud.listening_line();
    Api api(cloud.port());
    std::string token = register_user(api, fresh_email("noai"));
    ASSERT_FALSE(token.empty());
    for (int i = 0; i < 2; ++i) {
      Reply r = api.post("/api/v1/ai/authorize", {{"scene", "polish"}}, token);
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.body, json({{"detail", "云端未配置 AI 服务"}}));
    }
    // A bad request is still judged as one.
    EXPECT_EQ(detail_loc(api.post("/api/v1/ai/authorize", {{"estTokens", 5}}, token)), "body.scene");
    EXPECT_EQ(api.get("/api/v1/auth/me", token).body["plan"]["quota"]["aiUsed"], 0);
    EXPECT_EQ(api.get("/api/v1/usage", token).body["totals"]["aiCalls"], 0);
    EXPECT_EQ(cloud.stop(), 0);
  }
}

TEST(CloudAi, AConfigurationThatCannotBeUsedStopsTheStart) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string secret = "sk-never-shown-9f8e7d";
  auto config = [&](const std::string& name, json members) {
    write_file(d + "/" + name, to_text(members));
    return d + "/" + name;
  };
  const json full = {{"endpoint", "http://127.0.0.1:9/v1"}, {"model", "m"}, {"apiKey", secret},
                     {"fernetKey", kTestFernetKey}};
  auto with = [&](const char* member, json value) {
    json c = full;
    c[member] = std::move(value);
    return c;
  };
  json partial = full;
  partial.erase("model");
  partial.erase("fernetKey");
  write_file(d + "/broken.json", "{\"apiKey\": \"" + secret + "\", model: m}");
  write_file(d + "/empty.key", " \n");
  write_file(d + "/short.key", "AAAAAAAAAAAAAAAAAAAAAA==\n");  // 16 bytes
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
    std::string input = {};  // on standard input
  } cases[] = {
      {"missing file", {"--ai-config", d + "/none.json"}, "cannot read the AI configuration " + d + "/none.json"},
      {"a folder", {"--ai-config", d}, "cannot read the AI configuration " + d + ": not a file"},
      {"not JSON", {"--ai-config", d + "/broken.json"}, "the AI configuration " + d + "/broken.json is not a JSON object"},
      {"incomplete file",
       {"--ai-config", config("partial.json", partial)},
       "incomplete: missing the model (--ai-model or \"model\"), the Fernet key (--fernet-key-file or \"fernetKey\")"},
      {"no Fernet key",
       {"--ai-endpoint", "http://127.0.0.1:9/v1", "--ai-model", "m", "--ai-key-file", d + "/secret.key"},
       "incomplete: missing the Fernet key (--fernet-key-file or \"fernetKey\")"},
      {"unknown member", {"--ai-config", config("typo.json", with("apikey", "x"))}, "unknown member \"apikey\""},
      {"member not text", {"--ai-config", config("number.json", with("model", 4))}, "\"model\" must be text"},
      {"unreadable key file", {"--ai-config", config("ok.json", full), "--ai-key-file", d + "/none.key"},
       "cannot read the AI key file " + d + "/none.key"},
      {"empty key file", {"--ai-config", config("ok.json", full), "--fernet-key-file", d + "/empty.key"},
       "the Fernet key file " + d + "/empty.key is empty"},
      {"Fernet key of 16 bytes", {"--ai-config", config("ok.json", full), "--fernet-key-file", d + "/short.key"},
       "the Fernet key must be URL-safe base64 of 32 bytes"},
      // Read from a pipe as from a file (how scripts/run hands it over).
      {"Fernet key of 16 bytes, piped", {"--ai-config", config("ok.json", full), "--fernet-key-file", "/dev/stdin"},
       "the Fernet key must be URL-safe base64 of 32 bytes", "AAAAAAAAAAAAAAAAAAAAAA==\n"},
      {"Fernet key in standard base64",
       {"--ai-config", config("plus.json", with("fernetKey", "x5wBECLQt6ouIQkMbXej4294/eWbkxAtVXj8eQl9fcA="))},
       "the Fernet key must be URL-safe base64 of 32 bytes"},
      {"endpoint not a URL", {"--ai-config", config("ok.json", full), "--ai-endpoint", "ftp://127.0.0.1/v1"},
       "the AI endpoint must be an http:// or https:// URL"},
      {"key with a line break", {"--ai-config", config("newline.json", with("apiKey", secret + "\r\nX-Evil: 1"))},
       "the provider key must be printable ASCII"},
  };
  write_file(d + "/secret.key", secret);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run_process(cloud_args(d + "/cloud.db", c.args), {}, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("lark-cloud: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "the provider key is never shown: " << r.err;
    EXPECT_EQ(r.out.find("listening on"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace lark::test
