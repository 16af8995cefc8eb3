// The life of a loopback stand-in program: it listens on 127.0.0.1 (port 0 picks a free one),
// prints "listening on http://127.0.0.1:PORT" for whoever started it, and stops cleanly on
// SIGTERM or SIGINT.
#pragma once

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

namespace lark::test {

// Call before anything starts a thread, so that every thread inherits the blocked signals.
inline sigset_t block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stop_signals;
}

// Serves until a stop signal; the exit status for main.
inline int serve_on_loopback(httplib::Server& server, int port, const sigset_t& stop_signals, const char* name) {
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d\n", name, port);
    return 1;
  }
  // One thread takes the stop signals and stops the server.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  });
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper when the server ended by itself
  stopper.join();
  return 0;
}

}  // namespace lark::test
