/*
 * Builds and reads the process id that temporary entries carry in their names, and removes an
 * entry only when its owner is gone. A creator puts own_tag() between its prefix and suffix and
 * holds take_lock on the entry while it works. A later run reads the owner back with owner_in_name
 * and hands it to remove_if_owner_gone, which checks the process first and the lock second.
 */
#include "kivo_compiler/core/owned_names.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

namespace kivo::owned {

std::string own_tag() { return std::to_string(::getpid()) + "."; }

std::optional<pid_t> owner_in_name(std::string_view name, std::string_view prefix,
                                   size_t suffix_length) {
  // There must be room for at least one digit, the dot and the suffix: with prefix "t" and suffix
  // length 3, "t12.abc" (7 bytes, more than 1 + 3 + 1) passes.
  if (name.size() <= prefix.size() + suffix_length + 1 || name.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix_length - 1);
  // Nine digits at most keep the value within a 32-bit pid_t, and no leading zero gives each id a
  // single spelling.
  if (name[name.size() - suffix_length - 1] != '.' || digits.empty() || digits.size() > 9 ||
      digits[0] == '0')
    return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(name.size() - suffix_length))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool take_lock(int fd) {
  // LOCK_NB makes a lock held elsewhere fail at once with an errno other than EINTR, so the loop
  // retries only after a signal.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool remove_if_owner_gone(pid_t owner, const std::filesystem::path& entry) {
  // EPERM: alive, but another user's.
  if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) return false;
  // The entry is opened only to lock it. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps
  // the open from waiting on a FIFO.
  const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  if (take_lock(fd)) {
    std::error_code ec;
    // Removal happens only under the lock; nothing removed, or an error part way, reports false.
    removed = std::filesystem::remove_all(entry, ec) > 0 && !ec;
  }
  ::close(fd);
  return removed;
}

}  // namespace kivo::owned
