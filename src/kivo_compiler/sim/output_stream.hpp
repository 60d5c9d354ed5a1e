// A C stream that remembers why its first write failed: glibc drops a
// buffer it could not write, so a later fflush no longer tells.
#pragma once
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace kivo::sim {

class OutputStream {
 public:
  explicit OutputStream(std::FILE* file = nullptr) : file_(file) {}

  std::FILE* file() const { return file_; }
  void write(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) note();
  }
  void flush() {
    errno = 0;
    if (std::fflush(file_) != 0) note();
  }
  // The errno of the first failed write or flush, or 0.
  int error() const { return error_ ? error_ : (file_ && std::ferror(file_) ? EIO : 0); }

 private:
  void note() {
    if (!error_) error_ = errno ? errno : EIO;
  }
  std::FILE* file_;
  int error_ = 0;
};

}  // namespace kivo::sim
