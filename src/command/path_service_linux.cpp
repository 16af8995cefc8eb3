// Linux paths follow the XDG base-directory and user-dirs conventions.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "command/path_service.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  // An unset variable and one set to an empty value both give "", so callers treat them alike.
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<fs::path> home_dir() {
  std::string home = env("HOME");
  // HOME comes first; the password database entry of the current user is consulted only when HOME
  // is empty, and the call fails only when both are empty.
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) return fail("could not determine the home directory");
  return fs::path(home);
}

// $VAR when it holds an absolute path (relative values are invalid by the XDG rules),
// else $HOME/<fallback>.
Result<fs::path> xdg_dir(const char* var, const char* fallback) {
  fs::path p = env(var);
  // E.g. XDG_DATA_HOME=share is ignored, and the result is $HOME/.local/share.
  if (!p.empty() && p.is_absolute()) return p;
  auto home = home_dir();
  if (!home) return home.take_error();
  return *home / fallback;
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs, e.g. XDG_DOWNLOAD_DIR="$HOME/Downloads".
fs::path user_dirs_download(const fs::path& config_home, const fs::path& home) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  // A missing file leaves the stream failed, so the loop never runs and the result is an empty
  // path.
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    // Only lines that begin exactly with the key count, so indented or commented lines are
    // skipped; the first usable line wins.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Quotes are stripped only when both ends have one; "$HOME/Downloads" becomes
    // /home/u/Downloads when the home directory is /home/u.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // substr(5) drops "$HOME" and keeps the slash; any other value that is not absolute is skipped
    // and the search goes on.
    if (value.rfind("$HOME", 0) == 0) return home.string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

class LinuxPathService final : public PathService {
 public:
  Result<fs::path> data_dir() const override {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppIdentifier;
  }
  Result<fs::path> cache_dir() const override {
    auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / kAppIdentifier;
  }
  Result<fs::path> log_dir() const override {
    auto data = data_dir();
    // The log directory sits under the data directory, so it fails whenever data_dir does.
    if (!data) return data;
    return *data / "logs";
  }
  // Never fails: every failure yields an empty path, and ~/Downloads is used only when it exists
  // as a directory; the error_code form keeps is_directory from throwing.
  fs::path download_dir() const override {
    auto home = home_dir();
    if (!home) return {};
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (config) {
      fs::path p = user_dirs_download(*config, *home);
      if (!p.empty()) return p;
    }
    std::error_code ec;
    fs::path fallback = *home / "Downloads";
    if (fs::is_directory(fallback, ec)) return fallback;
    return {};
  }
};

}  // namespace

std::unique_ptr<PathService> make_platform_path_service() {
  return std::make_unique<LinuxPathService>();
}

}  // namespace lark
