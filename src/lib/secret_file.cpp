#include "lib/secret_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "lib/json.h"
#include "lib/posix_file.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

// The whole content of a regular file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The members of the file, or nullopt when it is missing, unreadable or not an object of strings.
std::optional<Members> read_members(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  json doc = parse_json(*text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Members members;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return std::nullopt;
    members.emplace(key, value.get<std::string>());
  }
  return members;
}

// Writes `text` to a fresh owner-only file beside `path` and renames it over `path`.
Status write_atomically(const fs::path& path, const std::string& text) {
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return fail(os_error_text(errno));
  auto give_up = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  if (!text.empty() && !write_all(fd.get(), text)) return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable; a failure here leaves a complete file either way.
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

Status write_members(const fs::path& path, const Members& members) {
  json doc = json::object();
  for (const auto& [key, value] : members) doc[key] = value;
  return write_atomically(path, to_text(doc));
}

// Serialises rewrites within the process; the file lock does the same between processes.
std::mutex& update_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

SecretFile::SecretFile(fs::path dir) : dir_(std::move(dir)), path_(dir_ / kSecretFileName) {}

std::optional<std::string> SecretFile::get(const std::string& key) const {
  auto members = read_members(path_);
  if (!members) return std::nullopt;
  auto it = members->find(key);
  if (it == members->end()) return std::nullopt;
  return it->second;
}

Status SecretFile::put(const std::string& key, const std::string& value) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail(ec.message());
  std::lock_guard guard(update_mutex());
  auto lock = FileLock::acquire(path_.string() + ".lock");
  if (!lock) return lock.take_error();
  Members members = read_members(path_).value_or(Members{});
  members[key] = value;
  return write_members(path_, members);
}

Status SecretFile::erase(const std::string& key) const {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return {};  // nothing to rewrite, and no lock file to leave behind
  std::lock_guard guard(update_mutex());
  auto lock = FileLock::acquire(path_.string() + ".lock");
  if (!lock) return lock.take_error();
  auto members = read_members(path_);
  if (!members) return {};
  members->erase(key);
  return write_members(path_, *members);
}

}  // namespace lark
