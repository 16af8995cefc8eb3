#include "cloud/server.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "cloud/calendar.h"
#include "cloud/routes.h"
#include "cloud/seed_data.h"

namespace lark::cloud {
namespace {

// Each open connection holds one worker while it is kept alive, so there are more workers than
// the machine has cores.
constexpr std::size_t kWorkers = 64;

}  // namespace

Result<ServerOptions> parse_options(const std::vector<std::string>& args) {
  ServerOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--port" && a != "--db" && a != "--tls-cert" && a != "--tls-key")
      return fail("unknown option " + a);
    if (i + 1 >= args.size()) return fail(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--port") {
      int port = -1;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size() || port < 0 || port > 65535)
        return fail("--port must be a number from 0 to 65535");
      o.port = port;
    } else if (a == "--db") {
      if (v.empty()) return fail("--db needs a path");
      o.db_path = v;
    } else if (a == "--tls-cert") {
      o.tls_cert = v;
    } else {
      o.tls_key = v;
    }
  }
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

  auto catalogue = Catalogue::load(seed_catalogue(), seed_spots());
  if (!catalogue) return std::fprintf(stderr, "lark-cloud: %s\n", catalogue.error().c_str()), 1;
  auto plans = PlanBook::load(seed_plans());
  if (!plans) return std::fprintf(stderr, "lark-cloud: %s\n", plans.error().c_str()), 1;
  auto db = Database::open(options.db_path);
  if (!db) return std::fprintf(stderr, "lark-cloud: %s\n", db.error().c_str()), 1;
  {
    auto conn = (*db)->acquire();
    conn->query("DELETE FROM sessions WHERE expires_at <= ?1").bind(1, unix_now()).run();
  }
  Service service{**db, *catalogue, *plans};

  bool tls = !options.tls_cert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) server = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  else server = std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::fprintf(stderr, "lark-cloud: cannot load the TLS certificate %s or key %s\n", options.tls_cert.c_str(),
                 options.tls_key.c_str());
    return 1;
  }
  // The library's default also sets SO_REUSEPORT, which lets a second instance bind the same port
  // and silently take half of the connections; a taken port must be an error instead.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Headers and body go out in separate writes; without this, Nagle's algorithm meets the
  // client's delayed ACK and every keep-alive answer waits about 40 ms.
  server->set_tcp_nodelay(true);
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server->set_payload_max_length(kMaxBatchBodyBytes);
  server->set_keep_alive_max_count(1000);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  install_routes(*server, service);

  const std::string host = "127.0.0.1";
  int port = options.port;
  if (port == 0) port = server->bind_to_any_port(host);
  else if (!server->bind_to_port(host, port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "lark-cloud: cannot listen on %s:%d\n", host.c_str(), options.port);
    return 1;
  }

  std::atomic<bool> ended{false};
  std::thread listener([&] {
    server->listen_after_bind();
    ended = true;
  });
  while (!server->is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended) {
    listener.join();
    std::fprintf(stderr, "lark-cloud: the server stopped at start-up\n");
    return 1;
  }
  std::printf("listening on %s://%s:%d\n", tls ? "https" : "http", host.c_str(), port);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  listener.join();
  std::fprintf(stderr, "lark-cloud: stopped\n");
  return 0;
}

}  // namespace lark::cloud
