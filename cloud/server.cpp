/*
 * Turns the program's arguments into ServerOptions and then runs the service until it is told to
 * stop. parse_options checks each option and its value, and returns the first problem as a
 * one-line failure. run_server blocks SIGTERM and SIGINT and loads the compiled-in seed data and
 * the AI configuration. It then opens the database, clears expired rows, builds the Service and
 * the Router, and starts the HTTP server. The main thread waits in sigwait and stops the server
 * when a signal arrives. Every start-up failure prints one line to standard error and returns 1.
 */
#include "cloud/server.h"

#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "cloud/calendar.h"
#include "cloud/events.h"
#include "cloud/http_server.h"
#include "cloud/login_brake.h"
#include "cloud/routes.h"
#include "cloud/seed_data.h"

namespace lark::cloud {
namespace {

// Reads the whole file as bytes. It gives nullopt only when the file cannot be opened or a read
// error occurs, so an empty file yields an empty string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Accepts a value only when from_chars consumes the whole string and the result lies in [low,
// high]. An empty string, trailing text, int overflow or an out-of-range value returns false and
// leaves out untouched. Example: "80x" stops at 'x', so p is not at the end and the call fails.
bool parse_int(const std::string& v, int low, int high, int& out) {
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < low || n > high) return false;
  out = n;
  return true;
}

}  // namespace

// The environment default is set before the loop, so a later --db overrides it. A repeated option
// keeps its last value.
Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
  ServerOptions o;
  if (const char* env = std::getenv("LARK_CLOUD_DB"); env && *env) o.db_path = env;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The AI settings: text, checked when the service starts (see ai_provider.h).
    const std::pair<const char*, std::string*> ai_options[] = {
        {"--ai-config", &o.ai.config_file}, {"--ai-provider", &o.ai.provider},
        {"--ai-endpoint", &o.ai.endpoint},  {"--ai-model", &o.ai.model},
        {"--ai-key-file", &o.ai.key_file},  {"--fernet-key-file", &o.ai.fernet_key_file}};
    // Points at the AiSettings field when the argument is an AI option; stays null for every other
    // option.
    std::string* ai_value = nullptr;
    for (const auto& [name, field] : ai_options)
      if (a == name) ai_value = field;
    // The name is checked before the value, so an unknown final argument is reported as unknown
    // rather than as missing its value.
    if (ai_value == nullptr && a != "--port" && a != "--db" && a != "--db-pool" &&
        a != "--connections-per-address" && a != "--tls-cert" && a != "--tls-key" &&
        a != "--head-timeout" && a != "--body-timeout")
      return fail("unknown option " + a);
    // An option given as the last argument has no value to take.
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    const std::string& v = args[++i];
    if (ai_value != nullptr) {
      // AI values must not be empty. --tls-cert and --tls-key accept an empty value, which then
      // counts as absent in the pairing check below.
      if (v.empty()) return fail(a + " needs a value");
      *ai_value = v;
    } else if (a == "--port") {
      if (!parse_int(v, 0, 65535, o.port)) return fail("--port must be a number from 0 to 65535");
    } else if (a == "--db-pool") {
      if (!parse_int(v, 1, 1000, o.db_pool)) return fail("--db-pool must be a number from 1 to 1000");
    } else if (a == "--connections-per-address") {
      if (!parse_int(v, 1, 10000, o.connections_per_address))
        return fail("--connections-per-address must be a number from 1 to 10000");
    } else if (a == "--head-timeout" || a == "--body-timeout") {
      // The conditional picks which field receives the number; both time-outs share the range
      // 1..3600.
      if (!parse_int(v, 1, 3600, a == "--head-timeout" ? o.head_timeout : o.body_timeout))
        return fail(a + " must be a number of seconds from 1 to 3600");
    } else if (a == "--db") {
      if (v.empty()) return fail("--db needs a path");
      o.db_path = v;
    } else if (a == "--tls-cert") {
      o.tls_cert = v;
    } else {
      // Only --tls-key reaches this branch, because every other accepted name was handled above.
      o.tls_key = v;
    }
  }
  // TLS needs both files; exactly one empty path fails.
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  return o;
}

int run_server(const ServerOptions& options) {
  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process

  // Seed data is parsed before the database opens, so a bad seed fails start-up without touching
  // the database.
  auto catalogue = Catalogue::load(seed_catalogue(), seed_spots());
  if (!catalogue) return std::fprintf(stderr, "lark-cloud: %s\n", catalogue.error().c_str()), 1;
  auto plans = PlanBook::load(seed_plans());
  if (!plans) return std::fprintf(stderr, "lark-cloud: %s\n", plans.error().c_str()), 1;
  auto ai_config = load_ai_provider(options.ai);
  if (!ai_config) return std::fprintf(stderr, "lark-cloud: %s\n", ai_config.error().c_str()), 1;
  // When this optional is empty, the Service receives a null provider below.
  const std::optional<AiProvider>& ai = *ai_config;
  // Says what AI calls will do, for the operator's log (never the key).
  if (ai)
    std::fprintf(stderr, "lark-cloud: AI calls go to %s (%s, model %s)\n", ai->endpoint.c_str(), ai->provider.c_str(),
                 ai->model.c_str());
  else
    std::fprintf(stderr, "lark-cloud: no AI provider configured; AI authorisations are refused\n");
  DatabaseOptions db_options;
  db_options.pool_size = static_cast<std::size_t>(options.db_pool);
  auto db = Database::open(options.db_path, db_options);
  if (!db) return std::fprintf(stderr, "lark-cloud: %s\n", db.error().c_str()), 1;
  try {
    auto conn = (*db)->acquire();
    // Expired sessions would also be deleted one by one when they are used; this clears them all
    // at start.
    conn->query("DELETE FROM sessions WHERE expires_at <= ?1").bind(1, unix_now()).run();
    // Counts of wrong passwords whose windows and locks are over.
    conn->query("DELETE FROM login_attempts WHERE window_start <= ?1 AND locked_until <= ?2")
        .bind(1, unix_now() - kAccountWindowSeconds)
        .bind(2, unix_now())
        .run();
  } catch (const DbError& e) {
    // Only housekeeping: the service can start without it.
    std::fprintf(stderr, "lark-cloud: clearing expired sessions failed: %s\n", e.what());
  }
  // event_pace and the Service live on this function's stack. The router's handlers refer to them,
  // so they must outlive the server, which is stopped before this function returns.
  EventPace event_pace;
  Service service{**db, *catalogue, *plans, event_pace, ai ? &*ai : nullptr};
  Router router;
  install_routes(router, service);

  HttpServerOptions http;
  http.port = options.port;
  http.connections_per_address = static_cast<unsigned>(options.connections_per_address);
  // Every connection is a descriptor; leave room for the database's and the process's own.
  rlimit files{};
  // The cap applies only when the soft open-file limit is finite and below 1100. It is then the
  // limit minus 100, or 64 when the limit is 164 or less. Example: 1024 gives 924 connections and
  // 150 gives 64; otherwise the HttpServerOptions default stands.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 1100)
    http.max_connections = files.rlim_cur > 164 ? static_cast<unsigned>(files.rlim_cur - 100) : 64;
  http.head_timeout = std::chrono::seconds(options.head_timeout);
  http.body_timeout = std::chrono::seconds(options.body_timeout);
  bool tls = !options.tls_cert.empty();
  if (tls) {
    auto cert = read_file(options.tls_cert);
    auto key = read_file(options.tls_key);
    if (!cert || !key) {
      std::fprintf(stderr, "lark-cloud: cannot load the TLS certificate %s or key %s\n", options.tls_cert.c_str(),
                   options.tls_key.c_str());
      return 1;
    }
    http.tls_cert_pem = *cert;
    http.tls_key_pem = *key;
  }
  auto server = HttpServer::start(router, http);
  if (!server) {
    // A start error that mentions TLS is reported with the two file names instead of the raw
    // message.
    if (tls && server.error().find("TLS") != std::string::npos)
      std::fprintf(stderr, "lark-cloud: cannot load the TLS certificate %s or key %s\n", options.tls_cert.c_str(),
                   options.tls_key.c_str());
    else
      std::fprintf(stderr, "lark-cloud: %s\n", server.error().c_str());
    return 1;
  }
  // The port is read back from the server, so with --port 0 the line shows the port actually
  // bound.
  std::printf("listening on %s://127.0.0.1:%d\n", tls ? "https" : "http", (*server)->port());
  std::fflush(stdout);

  int sig = 0;
  // The signals are blocked in every thread, so only this call receives them, and it returns after
  // the first one.
  sigwait(&stop_signals, &sig);
  (*server)->stop();
  std::fprintf(stderr, "lark-cloud: stopped\n");
  return 0;
}

}  // namespace lark::cloud
