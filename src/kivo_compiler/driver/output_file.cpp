/*
 * Writes files so that each target is replaced whole or not at all. A PendingFile writes its data
 * to a locked temporary file beside the target, and commit renames that file over the target. The
 * temporary is either an unnamed O_TMPFILE file that gets a name once complete, or a mkstemp file.
 * commit_together places several PendingFiles as a group: it first moves older files and files to
 * be removed aside, so that any failure can be rolled back. Temporary names start with a dot, the
 * target's name and a dot, which is how remove_stale_temporaries finds leftovers.
 */
#include "kivo_compiler/driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/owned_names.hpp"

namespace kivo::driver {

namespace fs = std::filesystem;

namespace {
// Letters and digits only, so a '.' in a tagged name never counts as a suffix character.
constexpr std::string_view NAME_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t SUFFIX_LENGTH = 6;  // as mkstemp's XXXXXX

[[noreturn]] void fail(int err, const std::string& name) {
  throw UserError("cannot write " + name + ": " + std::generic_category().message(err));
}

// umask has no read-only form, so it is set and restored. For example, a mask of 022 gives 0644.
mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// For out/a.kvi the prefix is ".a.kvi.", so temporaries are hidden files in the target's own
// directory, which keeps the final rename on one file system.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + "."; }
// Names this process gives: the prefix, its process id, ".".
std::string own_prefix(const fs::path& target) { return temporary_prefix(target) + owned::own_tag(); }

// Accepts the untagged form only: the prefix followed by exactly SUFFIX_LENGTH name characters.
bool is_temporary_of(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + SUFFIX_LENGTH || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (NAME_CHARS.find(name[i]) == std::string_view::npos) return false;
  return true;
}

// Writes everything, sets the mode and closes; returns 0 or the error.
int write_all(int fd, std::string_view data, mode_t mode) {
  size_t done = 0;
  // write may write fewer bytes than asked, so it loops. EINTR retries without advancing.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  // fchmod sets the mode exactly. Both O_TMPFILE here and mkstemp create the file as 0600.
  if (::fchmod(fd, mode) != 0) return errno;
  return 0;
}

std::string random_suffix() {
  // One generator per process, seeded once.
  static std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, NAME_CHARS.size() - 1);
  std::string s;
  for (size_t i = 0; i < SUFFIX_LENGTH; ++i) s += NAME_CHARS[pick(gen)];
  return s;
}

struct Temporary {
  std::string name;
  int fd = -1;  // open and locked
};

// The data in an unnamed file of the target's directory, locked, and given
// a temporary name only once it is complete. Returns nothing where the file
// system or the system cannot do this.
std::optional<Temporary> write_unnamed(const fs::path& dir, const std::string& prefix,
                                       std::string_view data, mode_t mode, const std::string& shown) {
  // With no name, no reader can see a partial file. On a system or file system without O_TMPFILE
  // this fails, and the caller falls back to write_named.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  owned::take_lock(fd);
  if (int err = write_all(fd, data, mode)) {
    ::close(fd);
    fail(err, shown);
  }
  // linkat through /proc/self/fd with AT_SYMLINK_FOLLOW gives the open unnamed file a name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Tries up to 100 fresh suffixes on EEXIST. Any other error, or 100 clashes, returns nothing so
  // the caller uses mkstemp.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = (dir / (prefix + random_suffix())).string();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Temporary{name, fd};
    if (errno != EEXIST) break;
  }
  ::close(fd);
  return std::nullopt;
}

Temporary write_named(const fs::path& dir, const std::string& prefix, std::string_view data,
                      mode_t mode, const std::string& shown) {
  std::string tmpl = (dir / (prefix + std::string(SUFFIX_LENGTH, 'X'))).string();
  // mkstemp replaces the six X's and creates the file exclusively, so no retry loop is needed.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail(errno, shown);
  owned::take_lock(fd);
  // The partial temporary is unlinked before the failure is reported.
  if (int err = write_all(fd, data, mode)) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail(err, shown);
  }
  return Temporary{tmpl, fd};
}
}  // namespace

// Returns nothing when the path cannot be stat'ed or is regular. stat follows links, so a link to
// a regular file counts as regular.
std::optional<std::string> non_regular_kind(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

// A tagged name is removed once owned::remove_if_owner_gone finds its process gone. An untagged
// name is removed when it was last written more than `age` ago. Errors are swallowed, so a
// directory that cannot be read removes nothing.
void remove_stale_temporaries(const fs::path& target, fs::file_time_type::duration age) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = temporary_prefix(target);
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> owner = owned::owner_in_name(name, prefix, SUFFIX_LENGTH);
    if (!owner && !is_temporary_of(name, prefix)) continue;
    // Symbolic links and non-regular entries are never removed, even when their names match.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    if (owner) {
      owned::remove_if_owner_gone(*owner, it->path());
      continue;
    }
    const auto written = fs::last_write_time(it->path(), entry_ec);
    if (!entry_ec && now - written > age) fs::remove(it->path(), entry_ec);
  }
}

PendingFile::PendingFile(const fs::path& path, std::string_view data, const std::string& shown)
    : shown_(shown.empty() ? path.string() : shown) {
  std::error_code ec;
  // Resolves a symbolic link and writes to the file it points at, so the link survives the rename.
  // If resolving fails, the path itself is used.
  target_ = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
  if (ec) target_ = path;

  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  // A directory refuses the rename by itself; any other node would be replaced.
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw UserError("cannot write " + shown_ + ": it is " + non_regular_kind(target_).value_or("") +
                    ", not a regular file");
  // An existing file keeps its permission bits. A new file gets 0666 less the umask.
  const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();

  remove_stale_temporaries(target_, std::chrono::minutes(1));
  const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  const std::string prefix = own_prefix(target_);
  // The own prefix carries this process's tag, so another run's cleanup can tell this live
  // temporary from a stale one.
  std::optional<Temporary> temporary = write_unnamed(dir, prefix, data, mode, shown_);
  if (!temporary) temporary = write_named(dir, prefix, data, mode, shown_);
  temp_ = temporary->name;
  fd_ = temporary->fd;
}

// Without a commit, the temporary is unlinked and the target is left untouched.
PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

int PendingFile::put_in_place() noexcept {
  if (fd_ >= 0) {
    // A failed close can be a failed write.
    const int rc = ::close(fd_);
    // Reset before the check, so the destructor never closes the descriptor twice.
    fd_ = -1;
    if (rc != 0) return errno;
  }
  // If rename fails, temp_ is kept so the destructor removes it. Clearing temp_ after success
  // leaves the destructor nothing to unlink.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

void PendingFile::commit() {
  if (int err = put_in_place()) fail(err, shown_);
}

namespace {
// Moves the regular file at `target` (with `links`, also a symbolic link)
// to a fresh temporary name beside it and returns that name; nothing when
// there is no such file.
std::string set_aside(const fs::path& target, const std::string& shown, bool links = false) {
  struct stat st {};
  // lstat is used so that, with links set, the symbolic link itself is moved rather than the file
  // it points at.
  if (::lstat(target.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || (links && S_ISLNK(st.st_mode))))
    return {};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // mkstemp reserves a unique name, then rename moves the target over that empty file.
  std::string aside = (dir / (own_prefix(target) + std::string(SUFFIX_LENGTH, 'X'))).string();
  int fd = ::mkstemp(aside.data());
  if (fd < 0) fail(errno, shown);
  ::close(fd);
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    int err = errno;
    ::unlink(aside.c_str());
    fail(err, shown);
  }
  return aside;
}
}  // namespace

// Moves each removed name aside first, then sets each file's older target aside and renames the
// new file in. On any failure, undo restores everything in reverse order. The set-aside files are
// deleted only after every step has succeeded.
void commit_together(std::span<PendingFile* const> files, std::span<const fs::path> removed) {
  struct Placed {
    const PendingFile* file;
    std::string aside;  // the older file's temporary name, or empty
  };
  std::vector<Placed> placed;
  std::vector<std::pair<fs::path, std::string>> gone;  // (name, where it waits)
  // Takes back what was put in place, newest first, then what was removed.
  auto undo = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const char* target = it->file->target_.c_str();
      if (it->aside.empty())
        ::unlink(target);
      else
        ::rename(it->aside.c_str(), target);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
  };
  for (const fs::path& name : removed) {
    try {
      remove_stale_temporaries(name, std::chrono::minutes(1));
      std::string aside = set_aside(name, name.string(), true);
      if (!aside.empty()) gone.emplace_back(name, std::move(aside));
    } catch (...) {
      undo();
      throw;
    }
  }
  size_t left = files.size();
  for (PendingFile* f : files) {
    std::string aside;
    try {
      // The last file is not set aside, since no later step can fail. With three files, the first
      // two older targets are set aside and the third target is replaced directly.
      if (--left > 0) aside = set_aside(f->target_, f->shown_);
    } catch (...) {
      undo();
      throw;
    }
    if (int err = f->put_in_place()) {
      // The failing file is not yet in placed, so its older target is restored here.
      if (!aside.empty()) ::rename(aside.c_str(), f->target_.c_str());
      undo();
      fail(err, f->shown_);
    }
    placed.push_back({f, std::move(aside)});
  }
  for (const Placed& p : placed)
    if (!p.aside.empty()) ::unlink(p.aside.c_str());
  for (const auto& [name, aside] : gone) ::unlink(aside.c_str());
}

// Replaces a single file: a temporary file, then a rename over the target.
void write_file_replacing(const fs::path& path, std::string_view data) {
  PendingFile(path, data).commit();
}

}  // namespace kivo::driver
