#include "cloud_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace lark::test {

namespace {
std::vector<std::string> cloud_argv(const std::string& db_path, std::vector<std::string> extra) {
  std::vector<std::string> argv = {LARK_CLOUD_BINARY, "--port", "0", "--db", db_path};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}
}  // namespace

bool on_postgres() {
  const char* file = std::getenv("LARK_TEST_PG");
  return file && *file;
}

std::string fresh_database(const std::string& dir) {
  static std::atomic<int> counter{0};
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  if (!on_postgres()) return dir + "/" + name + ".db";
  std::string uri = read_file(std::getenv("LARK_TEST_PG"));
  while (!uri.empty() && (uri.back() == '\n' || uri.back() == ' ')) uri.pop_back();
  ProcessResult made = run_process({"psql", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c", "CREATE DATABASE " + name});
  if (made.exit_code != 0) ADD_FAILURE() << "cannot create a test database in " << uri << ": " << made.err;
  // The same cluster, the new database.
  return uri.substr(0, uri.rfind('/') + 1) + name;
}

CloudProcess::CloudProcess(std::vector<std::string> extra, std::string db_path)
    : db_path_(db_path.empty() ? fresh_database(dir_.path()) : std::move(db_path)),
      server_(cloud_argv(db_path_, std::move(extra))) {}

std::string CloudProcess::base() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

Api::Api(int port, const std::string& source) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  if (!source.empty()) client_->set_interface(source);
  // A server that refuses a body early closes while the client still writes; that must surface as
  // a failed request, not kill the test before it stops its lark-cloud.
  signal(SIGPIPE, SIG_IGN);
  client_->set_connection_timeout(30, 0);
  client_->set_read_timeout(60, 0);
}

Api::~Api() = default;

Reply Api::send(const std::string& method, const std::string& path, const std::string& body,
                const std::map<std::string, std::string>& headers) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  for (const auto& [k, v] : headers) req.set_header(k, v);
  if (!body.empty()) {
    req.body = body;
    req.set_header("Content-Type", "application/json");
  }
  auto res = client_->send(req);
  Reply r;
  if (!res) return r;
  r.status = res->status;
  r.text = res->body;
  r.body = parse_json(res->body);
  if (r.body.is_discarded()) r.body = nullptr;
  return r;
}

namespace {
std::map<std::string, std::string> auth(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}
}  // namespace

Reply Api::get(const std::string& path, const std::string& token) { return send("GET", path, "", auth(token)); }

Reply Api::post(const std::string& path, const json& body, const std::string& token) {
  return send("POST", path, to_text(body), auth(token));
}

Reply Api::post_text(const std::string& path, const std::string& body, const std::string& token) {
  return send("POST", path, body, auth(token));
}

Reply Api::del(const std::string& path, const std::string& token) { return send("DELETE", path, "", auth(token)); }

std::vector<std::string> ai_config_args(const std::string& dir) {
  const std::string path = dir + "/ai.json";
  write_file(path, to_text(json{{"endpoint", kTestEndpoint},
                                {"model", "test-model"},
                                {"apiKey", kTestProviderKey},
                                {"fernetKey", kTestFernetKey}}));
  return {"--ai-config", path};
}

std::string fresh_email(const std::string& tag) {
  static std::atomic<int> counter{0};
  return tag + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + "@example.com";
}

std::string register_user(Api& api, const std::string& email, const std::string& nickname) {
  Reply r = api.post("/api/v1/auth/register",
                     {{"email", email}, {"password", "correct horse 1"}, {"nickname", nickname}});
  if (r.status != 201 || !r.body.is_object() || !r.body.contains("token")) return {};
  return r.body["token"].get<std::string>();
}

std::string detail_text(const Reply& r) {
  if (!r.body.is_object() || !r.body.contains("detail")) return {};
  const json& d = r.body["detail"];
  if (d.is_string()) return d.get<std::string>();
  if (d.is_array() && !d.empty() && d[0].contains("msg")) return d[0]["msg"].get<std::string>();
  return {};
}

std::string detail_loc(const Reply& r) {
  if (!r.body.is_object() || !r.body.contains("detail") || !r.body["detail"].is_array() ||
      r.body["detail"].empty())
    return {};
  std::string out;
  for (const auto& part : r.body["detail"][0]["loc"]) {
    if (!out.empty()) out += ".";
    out += part.is_string() ? part.get<std::string>() : part.dump();
  }
  return out;
}

}  // namespace lark::test
