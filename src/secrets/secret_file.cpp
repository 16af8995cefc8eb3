#include "secrets/secret_file.h"

#include <map>
#include <mutex>
#include <system_error>

#include "base/json.h"
#include "base/posix_file.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, std::string>;

// The members of the file, or nullopt when it is missing, unreadable or not an object of strings.
std::optional<Members> read_members(const fs::path& path) {
  auto text = read_regular_file(path);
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

Status write_members(const fs::path& path, const Members& members) {
  json doc = json::object();
  for (const auto& [key, value] : members) doc[key] = value;
  return write_file_atomically(path, to_text(doc));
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
