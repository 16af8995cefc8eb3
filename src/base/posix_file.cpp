/*
 * Implements the POSIX helpers: UniqueFd closes its descriptor when destroyed or closed
 * explicitly, and FileLock holds an flock for as long as its UniqueFd lives. write_file_atomically
 * chains mkostemp, write_all, fsync, rename and a directory fsync, and the blocking calls retry
 * after EINTR.
 */
#include "base/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lark {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ becomes -1 whatever close returned, so the destructor never closes the same number a second
// time.
int UniqueFd::close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(os_error_text(errno));
  // flock can be interrupted by a signal while it waits; only EINTR retries, and on any other
  // error UniqueFd closes the lock file as the function returns.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return FileLock(std::move(fd));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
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

Status write_file_atomically(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  std::string temp = path.string() + ".XXXXXX";
  // mkostemp rewrites the six X characters in place, which is why temp is a mutable string naming
  // a file beside the target, in the same directory as the rename needs.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return fail(os_error_text(errno));
  auto give_up = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  if (mode != 0600 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return give_up(errno);
  if (!text.empty() && !write_all(fd.get(), text)) return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) return fail(os_error_text(errno));
  return {};
}

std::string os_error_text(int err) { return std::system_category().message(err); }

}  // namespace lark
