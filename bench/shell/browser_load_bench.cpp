// The browser mode under hostile load, measured on the real program (`larkwell-studio --serve`):
//
//  1. count_words round trips (one kept-alive connection, sequential) while event streams are
//     open, one reader never reads, and an AI answer of 200,000 fragments of 1 KiB floods every
//     stream; latency percentiles, how many streams stayed open, and the server's memory.
//  2. The same round trips with 100 half-open connections that never finish their heads.
//  3. Body probes: bodies of gigabytes declared without the cookie and bodies without a declared
//     length, 32 at once; bodies over the cap with the cookie; the server's peak memory.
//
// Every server is started here on 127.0.0.1. Usage: browser_load_bench [streams] [fragments];
// LARK_PROGRAM=PATH measures that program instead of this build's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using lark::json;

int connect_to(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The program in browser mode, in a fresh home; ends with the object.
struct Program {
  pid_t pid = -1;
  int port = 0;
  std::string token;
  std::string home;

  bool start() {
    char dir[] = "/tmp/lark-browser-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    home = dir;
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      // LARK_PROGRAM measures another build of the program, an older one for comparison.
      const char* program = std::getenv("LARK_PROGRAM") ? std::getenv("LARK_PROGRAM") : LARK_BINARY;
      execl(program, program, "--serve", "--port", "0", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // serving http://127.0.0.1:PORT/?token=TOKEN
    auto colon = line.rfind(':');
    auto slash = line.find('/', colon);
    auto eq = line.find("token=");
    if (colon == std::string::npos || slash == std::string::npos || eq == std::string::npos) return false;
    port = std::atoi(line.substr(colon + 1, slash - colon - 1).c_str());
    token = line.substr(eq + 6);
    return port > 0;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) std::filesystem::remove_all(home);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string cookie() const { return "lark_token_" + std::to_string(port) + "=" + token; }
  // A line of /proc/PID/status in MiB ("VmRSS", "VmHWM").
  double memory_mib(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == std::string(field) + ":") {
        double kib = 0;
        status >> kib;
        return kib / 1024;
      }
      std::getline(status, key);
    }
    return -1;
  }
};

// Sequential count_words calls on one kept-alive connection; returns the latencies in µs.
std::vector<double> round_trips(const Program& p, int calls, std::atomic<bool>* until_false = nullptr) {
  httplib::Client c("127.0.0.1", p.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as browsers do; otherwise the body waits for the head's ACK
  c.set_read_timeout(30, 0);
  const httplib::Headers headers{{"Cookie", p.cookie()}};
  std::vector<double> micros;
  for (int i = 0; i < calls || (until_false && until_false->load()); ++i) {
    auto t0 = Clock::now();
    auto res = c.Post("/ipc/count_words", headers, R"({"text":"云雀 Studio 的第一篇文章"})", "application/json");
    auto t1 = Clock::now();
    if (!res || res->status != 200) {
      std::fprintf(stderr, "count_words failed\n");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return micros;
}

void report(const char* what, std::vector<double> micros) {
  if (micros.empty()) {
    std::printf("%-58s no answers\n", what);
    return;
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  std::printf("%-58s %6zu calls  p50 %7.0f µs  p99 %7.0f µs  max %7.0f µs\n", what, micros.size(), at(0.5), at(0.99),
              micros.back());
}

// Streams that read everything (or, for `stalled`, nothing after the head) until stopped.
struct Readers {
  std::vector<int> fds;
  int stalled = -1;
  std::atomic<bool> stop{false};
  std::atomic<size_t> bytes{0};
  std::thread thread;

  void open(const Program& p, int count) {
    const std::string head = "GET /events HTTP/1.1\r\nHost: " + p.host() + "\r\nCookie: " + p.cookie() + "\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      int fd = connect_to(p.port);
      send_all(fd, head);
      fds.push_back(fd);
    }
    stalled = connect_to(p.port, 4096);
    send_all(stalled, head);
    thread = std::thread([this] {
      std::vector<pollfd> polls;
      for (int fd : fds) polls.push_back({fd, POLLIN, 0});
      char buf[65536];
      while (!stop) {
        if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
        for (auto& p : polls) {
          if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          if (n <= 0) p.fd = -1;  // closed by the server
          else bytes += static_cast<size_t>(n);
        }
      }
    });
  }
  // 1 while the server holds the stream open: reads what is buffered for up to `wait`, and a
  // closed stream reads as end of file.
  static int still_open(int fd, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    const auto until = Clock::now() + wait;
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return 1;
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return 0;
      if (n < 0 && errno != EAGAIN) return 0;
    }
  }
  ~Readers() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (int fd : fds) ::close(fd);
    if (stalled >= 0) ::close(stalled);
  }
};

void event_flood(int streams, int fragments) {
  Program p;
  if (!p.start()) {
    std::fprintf(stderr, "the program did not start\n");
    return;
  }
  const std::string filler(1000, 'x');
  httplib::Server ai;
  ai.Post("/v1/chat", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < fragments; i += 100) {
        std::string lines;
        for (int k = i; k < std::min(fragments, i + 100); ++k) {
          lines += "data: {\"choices\":[{\"delta\":{\"content\":\"" + filler + "\"}}]}\n";
        }
        if (!sink.write(lines.data(), lines.size())) return false;
      }
      sink.write("data: [DONE]\n", 13);
      sink.done();
      return true;
    });
  });
  const int ai_port = ai.bind_to_any_port("127.0.0.1");
  std::thread ai_thread([&] { ai.listen_after_bind(); });

  report("count_words, idle server", round_trips(p, 2000));
  Readers readers;
  readers.open(p, streams);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  report(("count_words, " + std::to_string(streams) + " streams + 1 stalled reader, no events").c_str(),
         round_trips(p, 2000));

  const double rss_before = p.memory_mib("VmRSS");
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    httplib::Client c("127.0.0.1", p.port);
    c.set_read_timeout(600, 0);
    json args = {{"provider", "openai"}, {"endpoint", "http://127.0.0.1:" + std::to_string(ai_port) + "/v1/chat"},
                 {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "写一篇文章"}};
    auto t0 = Clock::now();
    auto res = c.Post("/ipc/call_ai_stream", httplib::Headers{{"Cookie", p.cookie()}}, lark::to_text(args),
                      "application/json");
    std::printf("flood: %d fragments of 1 KiB in %.1f s, answer %s\n", fragments,
                std::chrono::duration<double>(Clock::now() - t0).count(), res ? res->body.c_str() : "none");
    flooding = false;
  });
  auto during = round_trips(p, 0, &flooding);
  flood.join();
  report(("count_words during the flood (" + std::to_string(streams) + " streams + 1 stalled)").c_str(), during);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int open = 0;
  for (int fd : readers.fds) open += readers.still_open(fd);
  std::printf("streams still open after the flood: %d of %d readers; stalled reader %s\n", open, streams,
              Readers::still_open(readers.stalled, std::chrono::seconds(3)) ? "still open" : "dropped");
  std::printf("bytes delivered to the reading streams: %.0f MiB\n", readers.bytes / 1048576.0);
  std::printf("server memory: RSS before the flood %.0f MiB, after %.0f MiB, peak %.0f MiB\n", rss_before,
              p.memory_mib("VmRSS"), p.memory_mib("VmHWM"));
  ai.stop();
  ai_thread.join();
}

void half_open() {
  Program p;
  if (!p.start()) return;
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_to(p.port);
    if (i % 2) send_all(fd, "POST /ipc/count_words HTTP/1.1\r\nHost: " + p.host() + "\r\n");
    fds.push_back(fd);
  }
  report("count_words with 100 half-open connections", round_trips(p, 2000));
  for (int fd : fds) ::close(fd);
}

void body_probes() {
  Program p;
  if (!p.start()) return;
  const double start = p.memory_mib("VmRSS");
  const std::string base = "POST /ipc/import_clean HTTP/1.1\r\nHost: " + p.host() + "\r\n";
  struct Probe {
    const char* what;
    std::string head;
    int senders;
  } probes[] = {
      {"3 GiB declared, no cookie", base + "Content-Length: 3221225472\r\n\r\n", 32},
      {"no declared length, no cookie", base + "Transfer-Encoding: chunked\r\n\r\n", 32},
      {"65 MiB declared, with the cookie", base + "Cookie: " + p.cookie() + "\r\nContent-Length: 68157440\r\n\r\n", 32},
      {"no declared length, with the cookie, past the cap", base + "Cookie: " + p.cookie() + "\r\nTransfer-Encoding: chunked\r\n\r\n", 1},
  };
  const std::string piece(1 << 20, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  const std::string chunk = size_line + piece + "\r\n";
  for (const Probe& probe : probes) {
    // Senders at once, each pushing up to 100 MiB of body until the server closes on it.
    auto t0 = Clock::now();
    std::vector<std::thread> senders;
    std::atomic<size_t> pushed{0};
    for (int i = 0; i < probe.senders; ++i) {
      senders.emplace_back([&] {
        int fd = connect_to(p.port);
        if (!send_all(fd, probe.head)) return;
        const bool chunked = probe.head.find("chunked") != std::string::npos;
        for (int k = 0; k < 100; ++k) {
          if (!send_all(fd, chunked ? chunk : piece)) break;
          pushed += piece.size();
        }
        ::close(fd);
      });
    }
    for (auto& t : senders) t.join();
    std::printf("body probe: %-50s %2d senders pushed %5.0f MiB in %.1f s; server RSS %4.0f MiB, peak %4.0f MiB\n",
                probe.what, probe.senders, pushed / 1048576.0, std::chrono::duration<double>(Clock::now() - t0).count(),
                p.memory_mib("VmRSS"), p.memory_mib("VmHWM"));
  }
  std::printf("server RSS at start %.0f MiB\n", start);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int streams = argc > 1 ? std::atoi(argv[1]) : 30;
  const int fragments = argc > 2 ? std::atoi(argv[2]) : 200000;
  event_flood(streams, fragments);
  half_open();
  body_probes();
  return 0;
}
