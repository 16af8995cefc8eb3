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

StandinProcess::StandinProcess(std::vector<std::string> extra) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {LARK_STANDIN_BINARY, "--port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const std::string line = text.substr(0, text.find('\n'));
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
}

StandinProcess::~StandinProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string StandinProcess::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

json StandinProcess::get(const std::string& path) const {
  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get(path);
  if (!res || res->status != 200) return nullptr;
  return parse_json(res->body);
}

void StandinProcess::post(const std::string& path, const json& body) const {
  httplib::Client client("127.0.0.1", port_);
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
