// Helpers of the native tests: a controlled environment and small fake
// toolchain directories.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/support.hpp"

namespace kivo::native::test {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_executable(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  kivo::test::write_file(p, text);
  ::chmod(p.c_str(), 0755);
}

// <root>/bin/iccavr.exe (a script that does nothing) and the libraries in
// <root>/lib/clib. Returns the bin directory.
inline fs::path make_toolchain(const fs::path& root, std::initializer_list<const char*> libraries = {}) {
  write_executable(root / "bin" / "iccavr.exe", "#!/bin/sh\nexit 0\n");
  fs::create_directories(root / "lib" / "clib");
  kivo::test::write_file(root / "lib" / "clib" / "cl3s-ec_mul.r90", "");
  for (const char* lib : libraries) {
    fs::path p = root / "lib" / "clib" / lib;
    fs::create_directories(p.parent_path());
    kivo::test::write_file(p, "");
  }
  return root / "bin";
}

// Runs a test body with another current directory.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace kivo::native::test
