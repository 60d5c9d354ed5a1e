/*
 * Finds the running executable through /proc/self/exe and derives the package root from it, unless
 * the environment names a root.
 */
#include "kivo_compiler/core/paths.hpp"

#include <cstdlib>

namespace kivo::paths {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory stands in for the executable's directory.
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path package_root() {
  if (const char* env = std::getenv("KIVO_PACKAGE_ROOT"); env && *env)
    return std::filesystem::absolute(env);
  return (executable_dir().parent_path() / "share" / "kivo").lexically_normal();
}

}  // namespace kivo::paths
