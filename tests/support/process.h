// Test support: runs a program to completion and captures what it printed.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace lark::test {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with the current environment plus `env` (an empty value unsets the variable),
// feeding `input` on standard input.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = {});

// Runs `larkwell-studio call NAME ARGS` with the given environment.
ProcessResult run_call(const std::string& name, const std::string& args,
                       const std::map<std::string, std::string>& env = {});

// The whole content of a file; empty when it is missing or unreadable.
std::string read_file(const std::string& path);

// Writes `text` as the whole content of `path`, creating missing parent directories.
void write_file(const std::string& path, const std::string& text);

// A fresh directory under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A server program started in the background that announces its port with a first line
// "listening on HOST:PORT" on standard output. Ended with SIGTERM at stop() or destruction.
class ServerProcess {
 public:
  // Starts `argv` and waits (up to 60 s: a loaded machine may take a while) for that first line;
  // ok() tells whether it came.
  explicit ServerProcess(const std::vector<std::string>& argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& first_line() const { return line_; }
  // Sends SIGTERM and returns the exit status (-1 when it did not end within `seconds`, after
  // which it is killed).
  int stop(int seconds = 30);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string line_;
};

}  // namespace lark::test
