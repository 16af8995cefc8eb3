#include "standin_process.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace lark::test {

namespace {
std::vector<std::string> standin_argv(std::vector<std::string> extra) {
  std::vector<std::string> argv = {LARK_STANDIN_BINARY, "--port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}
}  // namespace

StandinProcess::StandinProcess(std::vector<std::string> extra) : server_(standin_argv(std::move(extra))) {}

std::string StandinProcess::base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

json StandinProcess::get(const std::string& path) const {
  httplib::Client client("127.0.0.1", server_.port());
  auto res = client.Get(path);
  // A failed connection or any non-200 status gives a null json rather than an error, so callers
  // see null instead of an array.
  if (!res || res->status != 200) return nullptr;
  return parse_json(res->body);
}

void StandinProcess::post(const std::string& path, const json& body) const {
  httplib::Client client("127.0.0.1", server_.port());
  // The response is not checked, so a rejected control call goes unnoticed here.
  client.Post(path, to_text(body), "application/json");
}

json StandinProcess::requests() const { return get("/__standin/requests"); }
json StandinProcess::drafts() const { return get("/__standin/drafts"); }

void StandinProcess::fail(const std::string& endpoint, long long errcode, int times, const std::string& errmsg) const {
  post("/__standin/fail", {{"endpoint", endpoint}, {"errcode", errcode}, {"times", times}, {"errmsg", errmsg}});
}

void StandinProcess::expire_tokens() const { post("/__standin/expire-tokens", json::object()); }
void StandinProcess::reset() const { post("/__standin/reset", json::object()); }

}  // namespace lark::test
