// Test support: runs a program to completion and captures what it printed.
#pragma once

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

}  // namespace lark::test
