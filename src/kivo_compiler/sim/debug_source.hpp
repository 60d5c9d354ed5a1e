// The simulator's view of an image's debug information: script places of
// node offsets, script names of functions and locals, and the script's
// source lines for tracebacks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/debuginfo/debug_info.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/program.hpp"

namespace kivo::sim {

class DebugSource : public SourcePlaces {
 public:
  // `file` is the .dbg file the information was read from; source files are
  // looked up relative to its folder.
  DebugSource(debuginfo::DebugInfo info, std::filesystem::path file);

  const debuginfo::DebugInfo& info() const { return info_; }
  // The entry of the function at segment offset `offset`.
  const debuginfo::Function* function(std::uint16_t offset) const;
  std::optional<int> line(const Function& fn, std::uint32_t offset) const;
  // "FILE:LINE", FILE as the debug information names it; "FILE:?" where no
  // line is known, the function's name where no file is.
  std::string place(const Function& fn, std::uint32_t offset) const override;
  // The path a source file of the debug information is read from: beside the
  // .dbg file, else in the current folder, else as named.
  std::filesystem::path source_path(const std::string& file) const;
  // Line `line` of a source file, stripped; nothing when it cannot be read.
  std::optional<std::string> source_line(const std::string& file, int line) const;
  // Gives functions the image does not name their script names.
  void name_functions(ImageTables& tables) const;

 private:
  debuginfo::DebugInfo info_;
  std::filesystem::path folder_;
  mutable std::map<std::string, std::optional<std::vector<std::string>>> sources_;
};

// The debug information for an image: `given` (--debug-info) or, when that
// is empty, the image's .dbg file if there is one. Nothing, after a warning
// in `warning`, when it is malformed or describes another image (its CRC or
// size differ from `crc` and `size`).
std::unique_ptr<DebugSource> load_debug_source(const std::string& image, const std::string& given,
                                               std::uint16_t crc, std::uint32_t size, std::string& warning);

}  // namespace kivo::sim
