// Diagnostics: what the program uses on this machine, read afresh through the real
// `larkwell-studio call` with the environment of each case; the cloud check against servers on
// 127.0.0.1; and no secret in anything reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "app/diagnostics.h"
#include "base/json.h"
#include "cloudlink/cloud_relay.h"
#include "cloudlink/loopback_server.h"
#include "support/process.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using test::run_call;

// A usable Fernet key: 32 bytes in URL-safe base64.
const std::string kFernetKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class DiagnosticsTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  fs::path data_ = fs::path(tmp_.path()) / "data" / "com.larkwell.studio";

  // Every proxy variable, the cloud base and the Fernet key unset unless given (an empty value
  // unsets); the data directory in the temporary folder.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e{
        {"XDG_DATA_HOME", tmp_.path() + "/data"}, {"LARK_FERNET_KEY", ""}, {"LARK_API_BASE", ""}};
    for (const char* v : kProxyVariables) e[v] = "";
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  json answer(const std::string& name, const std::map<std::string, std::string>& e, std::string* raw = nullptr) {
    auto r = run_call(name, "{}", e);
    if (raw) *raw = r.out + r.err;
    json line = parse_json(r.out);
    EXPECT_TRUE(line.is_object() && line.contains("ok")) << r.out << r.err;
    return line.is_object() && line.contains("ok") ? line["ok"] : json();
  }
};

TEST_F(DiagnosticsTest, ReportsWhatIsInUseAndNoSecret) {
  // Before the first store command there is no store, and diagnostics do not make one.
  json d = answer("diagnostics", env());
  EXPECT_EQ(d["database"]["bytes"], 0);
  EXPECT_EQ(d["database"]["drafts"], 0);
  EXPECT_FALSE(fs::exists(data_ / "lark.db"));
  EXPECT_EQ(d["fernetKey"], (json{{"configured", false}, {"problem", "LARK_FERNET_KEY 配置有误: 未设置"}}));
  EXPECT_EQ(d["proxy"], (json{{"address", nullptr}, {"enabled", false}, {"variable", nullptr}}));
  EXPECT_EQ(d["cloudBase"], std::string(default_cloud_base()));

  ASSERT_EQ(run_call("draft_create", R"({"payload":{"title":"春","content":"<p>一</p>"}})", env()).exit_code, 0);
  ASSERT_EQ(run_call("draft_create", R"({"payload":{"title":"夏"}})", env()).exit_code, 0);
  ASSERT_EQ(run_call("backup_create", "{}", env()).exit_code, 0);

  std::string raw;
  d = answer("diagnostics",
             env({{"LARK_API_BASE", "http://cloud-user:cloud-pw@127.0.0.1:9/"},
                  {"http_proxy", "http://alice:s3cret@proxy.example:3128"},
                  {"LARK_FERNET_KEY", kFernetKey}}),
             &raw);
  EXPECT_TRUE(std::regex_match(d["version"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)"))) << d["version"];
  EXPECT_EQ(d["dataDir"], data_.string());
  EXPECT_EQ(d["database"]["path"], (data_ / "lark.db").string());
  EXPECT_EQ(d["database"]["drafts"], 2);
  EXPECT_EQ(d["database"]["error"], nullptr);
  EXPECT_GE(d["database"]["bytes"].get<std::uintmax_t>(), fs::file_size(data_ / "lark.db"));
  EXPECT_EQ(d["backups"]["count"], 1);
  EXPECT_EQ(d["backups"]["directory"], (data_ / "backups").string());
  EXPECT_TRUE(d["backups"]["latest"].is_string());
  EXPECT_TRUE(d["logDir"].is_string());
  EXPECT_EQ(d["cloudBase"], "http://***@127.0.0.1:9");
  EXPECT_EQ(d["proxy"], (json{{"address", "http://***@proxy.example:3128"}, {"enabled", true}, {"variable", "http_proxy"}}));
  EXPECT_EQ(d["fernetKey"], (json{{"configured", true}, {"problem", nullptr}}));
  for (const std::string& secret : std::vector<std::string>{"s3cret", "alice", "cloud-pw", "cloud-user", kFernetKey.substr(0, 20)})
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;

  // A store that cannot be read is reported, not a failure of the command.
  fs::remove(data_ / "lark.db");
  fs::remove(data_ / "lark.db-wal");
  test::write_file((data_ / "lark.db").string(), "junk");
  d = answer("diagnostics", env());
  EXPECT_EQ(d["database"]["drafts"], nullptr);
  EXPECT_EQ(d["database"]["error"], "migrate: file is not a database");
}

TEST_F(DiagnosticsTest, CloudCheckThroughTheRelayIsBounded) {
  test::HttpServer cloud;
  cloud.routes().Get("/api/v1/plans", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"plans":[]})", "application/json");
  });
  ASSERT_TRUE(cloud.start());
  test::HttpServer elsewhere;  // answers, but with 404 for everything
  ASSERT_TRUE(elsewhere.start());
  // Accepts and never answers.
  test::RawServer silent([](test::RawConnection& c) { c.wait_closed(); });
  ASSERT_TRUE(silent.listening());
  const std::string silent_base = "http://127.0.0.1:" + std::to_string(silent.port());

  const struct {
    std::string base;
    bool reachable;
    json status;
    json error;
  } cases[] = {
      {cloud.base(), true, 200, nullptr},
      {elsewhere.base(), true, 404, nullptr},
      {"http://127.0.0.1:" + std::to_string(test::unused_port()), false, nullptr, "连不上云端服务器，请检查网络后重试"},
      {silent_base, false, nullptr, "连接云端超时（5 秒无响应），请检查网络后重试"},
  };
  for (const auto& c : cases) {
    json d = answer("diagnostics_cloud", env({{"LARK_API_BASE", c.base}}));
    EXPECT_EQ(d["base"], c.base);
    EXPECT_EQ(d["reachable"], c.reachable) << c.base;
    EXPECT_EQ(d["status"], c.status) << c.base;
    EXPECT_EQ(d["error"], c.error) << c.base;
    EXPECT_TRUE(d["elapsedMs"].is_number_integer());
  }
}

// Sets the proxy variables of one case for this process, and unsets them again.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& vars) {
    for (const char* v : kProxyVariables) unsetenv(v);
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* v : kProxyVariables) unsetenv(v);
  }
};

TEST(ProxyForUrl, FollowsTheClientsRules) {
  const struct {
    const char* what;
    std::string url;
    std::map<std::string, std::string> vars;
    std::optional<std::string> address;
    std::string variable;
  } cases[] = {
      {"nothing set", "https://cloud.example", {}, std::nullopt, ""},
      {"https takes https_proxy", "https://cloud.example", {{"https_proxy", "http://p:1"}, {"all_proxy", "http://a:1"}}, "http://p:1", "https_proxy"},
      {"and its upper-case form", "https://cloud.example/api", {{"HTTPS_PROXY", "http://P:1"}}, "http://P:1", "HTTPS_PROXY"},
      {"not http_proxy", "https://cloud.example", {{"http_proxy", "http://h:1"}}, std::nullopt, ""},
      {"http takes http_proxy", "http://127.0.0.1:8080", {{"http_proxy", "http://h:1"}}, "http://h:1", "http_proxy"},
      {"but never HTTP_PROXY", "http://127.0.0.1:8080", {{"HTTP_PROXY", "http://H:1"}}, std::nullopt, ""},
      {"all_proxy for any scheme", "https://cloud.example", {{"ALL_PROXY", "socks5://s:1080"}}, "socks5://s:1080", "ALL_PROXY"},
      {"an empty value counts as unset", "https://cloud.example", {{"https_proxy", ""}, {"all_proxy", "http://a:1"}}, "http://a:1", "all_proxy"},
      {"no_proxy names the domain", "https://api.cloud.example:8443", {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, .cloud.example"}}, std::nullopt, ""},
      {"no_proxy names the host", "https://cloud.example", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "cloud.example"}}, std::nullopt, ""},
      {"no_proxy matches whole labels only", "https://badcloud.example", {{"https_proxy", "http://p:1"}, {"no_proxy", "cloud.example"}}, "http://p:1", "https_proxy"},
      {"no_proxy star", "https://127.0.0.1", {{"all_proxy", "http://a:1"}, {"no_proxy", "*"}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env(c.vars);
    const ProxyChoice p = proxy_for_url(c.url);
    EXPECT_EQ(p.address, c.address) << c.what;
    if (c.address) {
      EXPECT_EQ(p.variable, c.variable) << c.what;
    }
  }
}

TEST(MaskCredentials, HidesUserAndPasswordOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://alice:s3cret@proxy:3128", "http://***@proxy:3128"},
      {"socks5://bob@proxy", "socks5://***@proxy"},
      {"alice:pw@proxy:3128", "***@proxy:3128"},
      {"https://cloud.example/path@v1", "https://cloud.example/path@v1"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_credentials(in), out) << in;
}

}  // namespace
}  // namespace lark
