// Debug information of one image: where each function's node code came from
// in the script, and the names the image itself no longer holds (locals,
// globals, native functions). The compiler writes it beside the image
// (`-g`); the simulator reads it to name places and values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::debuginfo {

// Raised whenever the document's layout changes in a way an older reader
// would misread.
inline constexpr int FORMAT_VERSION = 1;

// From node offset `offset` of a function on, up to the next entry, the
// code stands for script line `line`.
struct LineEntry {
  std::uint32_t offset = 0;
  int line = 0;
  bool operator==(const LineEntry&) const = default;
};

struct Function {
  std::string name;
  std::string file;               // as the map names it; the C file for a native stub
  std::optional<int> first_line;  // nothing where no script line is known
  // The function's bytes in the function segment: [start, start + size),
  // its fast-space byte first. Node offsets within the function count from
  // the byte after it, as the map's instruction listings do.
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::vector<LineEntry> lines;     // ascending offsets, no two with one line in a row
  unsigned arguments = 0;           // the first `arguments` locals are the arguments
  std::vector<std::string> locals;  // slot names by index; "" for a slot never named
  bool operator==(const Function&) const = default;

  // The script line of node offset `offset`; nothing past the code or
  // where no line is known.
  std::optional<int> line_at(std::uint32_t offset) const;
  // The name of local slot `slot`; nothing when it has none.
  std::optional<std::string> local_name(std::uint32_t slot) const;
};

struct NativeFunction {
  std::string name;
  std::uint32_t address = 0;  // flash address of its code, as a native call reports it
  bool operator==(const NativeFunction&) const = default;
};

struct DebugInfo {
  int version = FORMAT_VERSION;
  std::uint16_t crc = 0;  // the image's CRC, as its trailer holds it
  std::uint32_t size = 0; // the image's length before compression, trailer included
  std::vector<Function> functions;     // ascending start
  std::vector<std::string> globals;    // by global index
  std::vector<NativeFunction> natives; // ascending address
  bool operator==(const DebugInfo&) const = default;

  // The function whose bytes hold segment offset `offset`.
  const Function* function_at(std::uint32_t offset) const;
  const Function* function_named(const std::string& name) const;
  // The script line of a segment offset; nothing outside every function or
  // where no line is known.
  std::optional<int> line_at(std::uint32_t segment_offset) const;
  // Whether the information belongs to an image of this CRC and size.
  bool describes(std::uint16_t image_crc, std::uint32_t image_size) const;
};

}  // namespace kivo::debuginfo
