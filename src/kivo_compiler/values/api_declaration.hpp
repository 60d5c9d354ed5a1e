// One API declaration made by a script: names to export plus options.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

struct ApiOptions {
  // The declaration counts only in debug builds.
  bool debug = false;
  // Built-in names or group names ("all", "common", "debug", "no"/"none");
  // nothing when the declaration admits no built-ins.
  std::optional<std::vector<std::string>> builtins;
  // Keywords a script passed that mean nothing to the compiler: name and the
  // printable form of the value. Kept, never interpreted.
  std::vector<std::pair<std::string, std::string>> other;
};

struct ApiDeclaration {
  // Script function names, or "all" (any case) for every script function.
  std::vector<std::string> names;
  ApiOptions options;
  // Where the script made it: its file and line (0 when not known).
  std::optional<std::string> file;
  int line = 0;
};

}  // namespace kivo
