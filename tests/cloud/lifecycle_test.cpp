// Starting, stopping and serving over TLS.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <regex>

#include "cloud_process.h"

namespace lark::test {
namespace {

TEST(CloudLifecycle, StopsCleanlyAndKeepsAccountsAcrossRestarts) {
  TempDir dir;
  std::string db = fresh_database(dir.path());
  std::string email = fresh_email("restart");
  std::string token;
  {
    CloudProcess first({}, db);
    ASSERT_TRUE(first.ok()) << first.listening_line();
    EXPECT_TRUE(std::regex_match(first.listening_line(), std::regex(R"(listening on http://127\.0\.0\.1:\d+)")))
        << first.listening_line();
    Api api(first.port());
    token = register_user(api, email);
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(api.post("/api/v1/me/topics", {{"topic_codes", {"travel"}}}, token).status, 200);
    EXPECT_EQ(first.stop(), 0);
  }
  CloudProcess second({}, db);
  ASSERT_TRUE(second.ok()) << second.listening_line();
  Api api(second.port());
  Reply me = api.get("/api/v1/auth/me", token);
  ASSERT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.body["user"]["email"], email);
  EXPECT_EQ(api.get("/api/v1/me/topics", token).body[0]["code"], "travel");
  EXPECT_EQ(api.post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}}).status, 200);
  EXPECT_EQ(second.stop(), 0);
}

TEST(CloudLifecycle, RefusesBadCommandLinesAndTakenPorts) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        {"--port", "http"},
                                        {"--port"},
                                        {"--tls-cert", "cert.pem"},
                                        {"--head-timeout", "0"},
                                        {"--body-timeout", "soon"},
                                        {"--db", ""},
                                        {"--db-pool", "0"},
                                        {"--connections-per-address", "many"},
                                        {"--ai-model", ""},
                                        {"--ai-config"},
                                        {"--verbose"}}) {
    args.insert(args.begin(), LARK_CLOUD_BINARY);
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_NE(r.err.find("usage: lark-cloud"), std::string::npos) << r.err;
  }

  // A database that cannot be opened stops the start with the reason; the one from LARK_CLOUD_DB
  // when --db is not given, and a URI's password is never shown.
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string reason;
  } cases[] = {
      {"LARK_CLOUD_DB", {}, {{"LARK_CLOUD_DB", dir.path() + "/no/such/dir/cloud.db"}}, dir.path() + "/no/such/dir/cloud.db"},
      {"--db over LARK_CLOUD_DB", {"--db", dir.path() + "/missing/x.db"}, {{"LARK_CLOUD_DB", dir.path() + "/y.db"}},
       dir.path() + "/missing/x.db"},
      {"unreachable PostgreSQL", {"--db", "postgresql://lark:pw-s3cret@127.0.0.1:1/lark"}, {}, "open database: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {LARK_CLOUD_BINARY, "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(args, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find("pw-s3cret"), std::string::npos) << c.name << ": " << r.err;
  }

  CloudProcess running;
  ASSERT_TRUE(running.ok());
  CloudProcess second({"--port", std::to_string(running.port())});  // the later --port wins
  EXPECT_FALSE(second.ok()) << second.listening_line();
  EXPECT_EQ(second.stop(), 1);
}

TEST(CloudLifecycle, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  ProcessResult made = run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  CloudProcess tls({"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(tls.ok()) << tls.listening_line();
  EXPECT_EQ(tls.listening_line(), "listening on https://127.0.0.1:" + std::to_string(tls.port()));
  httplib::SSLClient client("127.0.0.1", tls.port());
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(60, 0);
  auto res = client.Get("/api/v1/plans");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(tls.stop(), 0);

  ProcessResult missing = run_process({LARK_CLOUD_BINARY, "--port", "0", "--db", dir.path() + "/x.db", "--tls-cert",
                                       dir.path() + "/none.pem", "--tls-key", key});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot load the TLS certificate"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace lark::test
