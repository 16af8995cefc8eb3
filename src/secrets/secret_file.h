// SecretFile: the fallback secret file "credentials.dat" in the application data directory, used
// when the system credential store cannot be reached. Its content is one compact JSON object that
// maps each key to its value, both strings; nothing else.
//
// The values are plain text, so the file is created readable by its owner only. Every change
// rewrites the whole file atomically (a temporary file beside it, then a rename), so a crash never
// leaves half a file. Read-modify-write cycles are serialised between threads (a mutex) and between
// processes (an exclusive flock on "credentials.dat.lock" beside it), so concurrent changes of
// different keys all survive. Reads take no lock: they see the file before or after a change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace lark {

inline constexpr const char* kSecretFileName = "credentials.dat";

class SecretFile {
 public:
  // `dir` is the application data directory.
  explicit SecretFile(std::filesystem::path dir);

  const std::filesystem::path& path() const { return path_; }

  // The value stored under `key`; nullopt when the file is missing, unreadable or not an object of
  // strings, or has no such member.
  std::optional<std::string> get(const std::string& key) const;

  // Sets `key` to `value`, creating the directory with its parents as needed. A missing,
  // unreadable or malformed file counts as empty and is replaced. Fails with the operating
  // system's error text.
  Status put(const std::string& key, const std::string& value) const;

  // Removes `key` and rewrites the file when it exists and is an object of strings (also when the
  // key was absent); a missing, unreadable or malformed file is left as it is. Fails with the
  // operating system's error text when the rewrite fails.
  Status erase(const std::string& key) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace lark
