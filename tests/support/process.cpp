/*
 * Starts test programs with fork and exec. run_process connects the child's standard input, output
 * and error to pipes and uses poll to feed input and drain both outputs until they close, then
 * reaps the child. run_call wraps it for the application's call subcommand, and ServerProcess
 * reads a background server's first output line to learn its port, stopping it with SIGTERM and
 * then SIGKILL. TempDir creates a unique directory and removes it, and read_file and write_file
 * handle whole files.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace lark::test {

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes every pipe end on exec, except the copies that dup2 puts on 0, 1 and 2. If
  // any pipe fails, the result keeps exit_code -1.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> args;
    // execvp takes char* const*; the strings stay alive because the child execs or exits.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // 127 tells the parent that the program could not be started.
    _exit(127);
  }
  // The parent closes the child's ends so that its reads see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProcessResult r;
  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Non-blocking, so a full input pipe gives a partial write instead of blocking while the child
    // waits for its output to be drained.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // The input descriptor is polled only while it is open.
    nfds_t n = in_fd >= 0 ? 3 : 2;
    if (poll(fds, n, -1) < 0 && errno != EINTR) break;
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Closing after the last byte, or on a write error, gives the child end of file on standard
      // input.
      if (w < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? out_open : err_open;
      // POLLHUP is also read, so the read returns 0 and the stream is marked closed.
      if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(k));
      else open = false;
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal death maps the way shells do: SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

ProcessResult run_call(const std::string& name, const std::string& args,
                       const std::map<std::string, std::string>& env) {
  return run_process({LARK_BINARY, "call", name, args}, env);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  // The error_code overload never throws; if the directory cannot be made, the write below simply
  // fails.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary) << text;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lark-test-XXXXXX").string();
  // If mkdtemp fails, path_ stays empty and the destructor removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // The 200 ms poll timeout lets the loop recheck the deadline.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    // End of file or a read error means the child closed its output before any full line.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);  // later output goes to a closed pipe; the servers ignore SIGPIPE
  line_ = text.substr(0, text.find('\n'));
  auto colon = line_.rfind(':');
  if (line_.rfind("listening on ", 0) == 0 && colon != std::string::npos) port_ = std::atoi(line_.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
}

int ServerProcess::stop(int seconds) {
  // The value is -1 when the process never started or was already stopped.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the deadline, SIGKILL and a blocking waitpid make sure the child is reaped.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

}  // namespace lark::test
