// Where the programs and their package root live.
#pragma once
#include <filesystem>

namespace kivo::paths {

// Directory of the running program's own executable.
std::filesystem::path executable_dir();

// The package root: data the programs read at run time (the constants
// package, the CRC reversal table, the native toolchain's headers, libraries
// and work directory). KIVO_PACKAGE_ROOT overrides; otherwise
// <executable dir>/../share/kivo.
std::filesystem::path package_root();

}  // namespace kivo::paths
