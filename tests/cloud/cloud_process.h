// Test support: a real lark-cloud on a free loopback port with a fresh database, and a small JSON
// client for it.
//
// The database is a SQLite file in a temporary folder, or, when LARK_TEST_PG names the file that
// holds the URI of a test PostgreSQL cluster (see pg_cluster.sh), a new database in that cluster.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/process.h"

namespace httplib {
class Client;
}

namespace lark::test {

class CloudProcess {
 public:
  // Starts `lark-cloud --port 0 --db DB` plus `extra` arguments, with DB = `db_path` or a fresh
  // database (see fresh_database), and waits (up to 60 s) for its "listening on" line. `ok()`
  // tells whether it came.
  explicit CloudProcess(std::vector<std::string> extra = {}, std::string db_path = {});

  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  const std::string& listening_line() const { return server_.first_line(); }
  std::string base() const;  // e.g. http://127.0.0.1:41234
  const std::string& db_path() const { return db_path_; }  // a file path or a postgresql:// URI
  // Sends SIGTERM and returns the exit status (-1 when it did not end within 30 s).
  int stop() { return server_.stop(); }

 private:
  TempDir dir_;
  std::string db_path_;
  ServerProcess server_;
};

struct Reply {
  int status = 0;  // 0: no answer
  json body;       // null when the body is not JSON
  std::string text;
};

// HTTP/1.1 requests to the service with an optional bearer token.
class Api {
 public:
  // Requests come from `source` when given (any 127.x.y.z address), else from 127.0.0.1.
  explicit Api(int port, const std::string& source = {});
  ~Api();
  Reply get(const std::string& path, const std::string& token = {});
  Reply post(const std::string& path, const json& body, const std::string& token = {});
  Reply post_text(const std::string& path, const std::string& body, const std::string& token = {});
  Reply del(const std::string& path, const std::string& token = {});
  // Any method with explicit headers (an empty token header value is sent as it stands).
  Reply send(const std::string& method, const std::string& path, const std::string& body,
             const std::map<std::string, std::string>& headers);

 private:
  std::unique_ptr<httplib::Client> client_;
};

// The secrets of the AI provider that tests configure lark-cloud with.
inline constexpr const char* kTestFernetKey = "x5wBECLQt6ouIQkMbXej4294_eWbkxAtVXj8eQl9fcA=";
inline constexpr const char* kTestProviderKey = "sk-test-0123456789abcdef";
inline constexpr const char* kTestEndpoint = "http://127.0.0.1:9/v1/chat/completions";

// Writes DIR/ai.json (the endpoint above, model "test-model", the two keys above) and returns the
// lark-cloud arguments that configure the AI provider from it. The file is read at start only.
std::vector<std::string> ai_config_args(const std::string& dir);

// True when the tests run on PostgreSQL (LARK_TEST_PG is set).
bool on_postgres();
// A database no test has used: a new database in the test cluster on PostgreSQL, else `dir`/NAME.db
// (with a name unique within this test run).
std::string fresh_database(const std::string& dir);

// A fresh e-mail address, unique within this test run.
std::string fresh_email(const std::string& tag);

// Registers a user with the password "correct horse 1" and returns the token (empty on failure).
std::string register_user(Api& api, const std::string& email, const std::string& nickname = "测试者");

// The `detail` of a refusal as text: the text itself, or the first entry's `msg`.
std::string detail_text(const Reply& r);
// The `loc` of the first entry of a list `detail`, joined with ".", e.g. "body.email".
std::string detail_loc(const Reply& r);

}  // namespace lark::test
