// The lark-cloud program: options, start-up, serving until SIGTERM or SIGINT.
#pragma once

#include <string>
#include <vector>

#include "cloud/ai_provider.h"
#include "base/result.h"

namespace lark::cloud {

struct ServerOptions {
  int port = 8787;  // 0: any free port
  // A file path (SQLite) or a postgres:// / postgresql:// URI; LARK_CLOUD_DB gives the default.
  std::string db_path = "lark-cloud.db";
  int db_pool = 16;  // database connections at most
  // Connections one client address may hold open; behind a load balancer every client shares the
  // balancer's address, so it is raised there.
  int connections_per_address = 32;
  std::string tls_cert;
  std::string tls_key;
  int head_timeout = 10;  // seconds for a request's head to arrive
  int body_timeout = 30;  // seconds for its body to arrive after the head
  AiSettings ai;          // no provider configured: AI calls are refused
};

// Parses `--port N --db PATH|URI --db-pool N --connections-per-address N --tls-cert FILE
// --tls-key FILE --head-timeout S --body-timeout S` and the AI settings `--ai-config FILE
// --ai-provider NAME --ai-endpoint URL --ai-model NAME --ai-key-file FILE --fernet-key-file FILE`
// (arguments after the program name). Fails with a one-line message for unknown options, missing
// or empty values, a port outside 0..65535, a time-out outside 1..3600 seconds, a pool outside
// 1..1000 connections, connections per address outside 1..10000, or only one of the two TLS
// files. The AI settings are read and checked by run_server.
// The database is LARK_CLOUD_DB when that is set and not empty, unless --db names one.
Result<ServerOptions> parse_options(const std::vector<std::string>& args);

// Loads the AI configuration, opens the database, loads the seed data and serves on 127.0.0.1 until SIGTERM or SIGINT.
// Prints "listening on http://127.0.0.1:PORT" (https with TLS) on standard output once
// connections are accepted. Returns the exit status: 0 after a clean stop, 1 when start-up failed
// (the reason on standard error).
int run_server(const ServerOptions& options);

}  // namespace lark::cloud
