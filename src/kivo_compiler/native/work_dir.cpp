/*
 * Makes this process's C work directory on first request and keeps it in a function-local static
 * WorkDir, whose destructor removes it at exit unless it is kept. Before each new directory is
 * made, the temp base is swept for directories of the same user whose owner process is gone. The
 * name carries the owner tag only when the directory is not kept, so keep_work_dir must be called
 * before the first work_dir call to change the name.
 */
#include "kivo_compiler/native/work_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/core/owned_names.hpp"

namespace fs = std::filesystem;

namespace kivo::native {

namespace {

const log::Logger logger("kivo_compiler.c_compiler");
constexpr const char* PREFIX = "kivo-c.";
// mkdtemp replaces exactly this many trailing X characters; the sweep passes the count so the
// owner tag can be told apart from them.
constexpr size_t SUFFIX_LENGTH = 6;  // mkdtemp's XXXXXX

struct WorkDir {
  fs::path path;
  int lock_fd = -1;  // the directory, locked while we work in it
  bool keep = false;
  // Runs during static destruction at exit. Removal errors are ignored, and the lock stays held
  // until the directory is gone.
  ~WorkDir() {
    if (!path.empty() && !keep) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

WorkDir& work_dir_state() {
  static WorkDir state;
  return state;
}

}  // namespace

void remove_stale_work_dirs(const fs::path& base) {
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = owned::owner_in_name(it->path().filename().string(), PREFIX, SUFFIX_LENGTH);
    struct stat st {};
    // lstat is used so that a link named like a work directory is not followed. Only real
    // directories of this effective user go on to the owner check.
    if (!owner || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    owned::remove_if_owner_gone(*owner, it->path());
  }
}

fs::path work_dir() {
  WorkDir& w = work_dir_state();
  if (!w.path.empty()) return w.path;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // When no temp directory can be found, /tmp is used.
  if (ec) base = "/tmp";
  remove_stale_work_dirs(base);
  const std::string owner = w.keep ? std::string() : owned::own_tag();
  std::string tmpl = (base / (PREFIX + owner + std::string(SUFFIX_LENGTH, 'X'))).string();
  // mkdtemp rewrites the X characters of tmpl in place, so tmpl then holds the real name that is
  // stored below.
  if (!::mkdtemp(tmpl.data()))
    throw UserError("cannot create a work directory for the C compiler in " + base.string() + ": " +
                    std::generic_category().message(errno));
  w.path = tmpl;
  // A failed open is not fatal: the directory is used without the lock.
  w.lock_fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.lock_fd >= 0) owned::take_lock(w.lock_fd);
  if (w.keep) logger.info("C compiler work files are kept in " + w.path.string());
  return w.path;
}

void keep_work_dir(bool keep) {
  WorkDir& w = work_dir_state();
  w.keep = keep;
  if (keep && !w.path.empty()) logger.info("C compiler work files are kept in " + w.path.string());
}

}  // namespace kivo::native
