/*
 * UniqueFd owns a descriptor and closes it at destruction unless close() already did.
 * FileLock::acquire opens or creates a lock file and blocks for an exclusive flock. write_all
 * loops until every byte is written.
 */
#include "lib/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lark {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() {
  const int rc = ::close(fd_);
  // Set to -1 even when close fails, so the destructor never closes the number again.
  fd_ = -1;
  return rc;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(os_error_text(errno));
  // EINTR restarts the wait, so a signal does not end it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return FileLock(std::move(fd));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, which keeps the loop from spinning.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string os_error_text(int err) { return std::system_category().message(err); }

}  // namespace lark
