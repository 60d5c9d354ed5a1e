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

#include "support/guards.hpp"
#include "support/support.hpp"

namespace kivo::native::test {

namespace fs = std::filesystem;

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


}  // namespace kivo::native::test
