// Small POSIX file helpers shared by the files that several tasks and processes update: an owned
// file descriptor, an advisory lock file, complete writes and the system's error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace lark {

// Owns a file descriptor; closes it on destruction. -1 means none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and returns close()'s result, which can carry the error of a deferred write.
  int close();

 private:
  int fd_;
};

// An exclusive advisory lock (flock) on a lock file, held until destruction. flock locks belong to
// the open file, so two threads of one process exclude each other just like two processes. The
// lock file is created with `mode` and never removed: removing it would let two holders lock
// different files.
class FileLock {
 public:
  // Blocks until the lock is held; fails with the system's error text.
  static Result<FileLock> acquire(const std::filesystem::path& path, unsigned mode = 0600);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Writes all of `data`, retrying after interruptions; false on a failed or empty write (errno set).
bool write_all(int fd, std::string_view data);

// The whole content of a regular file, or nullopt when it is missing, not a regular file or
// cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Replaces `path` with `text` so that a reader or a crash sees the old file or the new one, never
// half of either: a fresh file beside it (owner-only unless `mode` says otherwise), flushed, renamed
// over it, and the directory flushed so that the rename lasts. Fails with the system's error text
// and leaves no temporary file behind; when only the directory's flush fails, the new file is in
// place but the error is still reported, since a power loss could undo it.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text, unsigned mode = 0600);

// The system's text for an errno value ("No such file or directory").
std::string os_error_text(int err);

}  // namespace lark
