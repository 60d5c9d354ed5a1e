// Parameters of the native C toolchain. The same record serves three roles:
// what the command line gives, what one import_c call overrides, and the
// resolved result that the compiler and linker are started with.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kivo::native {

struct CParameters {
  // Directory that holds iccavr.exe and xlink.exe. An empty text is a real
  // value (the programs are then started by their bare names).
  std::optional<std::string> c_bin_dir;
  std::vector<std::string> define;   // symbols to define for the C compiler
  std::vector<std::string> include;  // include directories
  // Link libraries: names or paths as given; full .r90 paths once resolved.
  std::vector<std::string> library;

  bool operator==(const CParameters&) const = default;
};

}  // namespace kivo::native

namespace kivo {
using native::CParameters;
}
