#include "kivo_compiler/driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::driver {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(int err, const fs::path& path) {
  throw UserError("cannot write " + path.string() + ": " + std::generic_category().message(err));
}

mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
}  // namespace

PendingFile::PendingFile(const fs::path& path, std::string_view data) : path_(path) {
  std::error_code ec;
  target_ = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
  if (ec) target_ = path;

  struct stat st {};
  const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();

  fs::path dir = target_.parent_path();
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." +
                     target_.filename().string() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail(errno, path);

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail(err, path);
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail(err, path);
  }
  temp_ = tmpl;
}

PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void PendingFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno, path_);
  temp_.clear();
}

void write_file_replacing(const fs::path& path, std::string_view data) {
  PendingFile(path, data).commit();
}

}  // namespace kivo::driver
