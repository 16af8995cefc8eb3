// Test support: the WeChat stand-in (wechat-standin) on a free loopback port, and its control
// endpoints for scripting failures and reading what it received.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "support/process.h"

namespace lark::test {

// The account the stand-in knows by default.
inline constexpr const char* kStandinAppId = "wx1234567890abcdef";
inline constexpr const char* kStandinSecret = "0123456789abcdef0123456789abcdef";

class StandinProcess {
 public:
  // Starts `wechat-standin --port 0` plus `extra` and waits (up to 60 s) for its "listening on"
  // line; ok() tells whether it came.
  explicit StandinProcess(std::vector<std::string> extra = {});
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool ok() const { return server_.ok(); }
  std::string base() const;

  json requests() const;  // every request received, in order
  json drafts() const;    // the drafts accepted
  // The next `times` calls of `endpoint` (0: all) answer `errcode`.
  void fail(const std::string& endpoint, long long errcode, int times = 1, const std::string& errmsg = {}) const;
  void expire_tokens() const;
  void reset() const;

 private:
  json get(const std::string& path) const;
  void post(const std::string& path, const json& body) const;

  ServerProcess server_;
};

}  // namespace lark::test
