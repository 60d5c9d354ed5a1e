/*
 * Answers debug lookups by binary search over vectors the format keeps in ascending order. A
 * segment offset finds its function by start, then the node offset within that function finds its
 * line entry. Node offsets count from the byte after the function's fast-space byte.
 */
#include "kivo_compiler/debuginfo/debug_info.hpp"

#include <algorithm>

namespace kivo::debuginfo {

std::optional<int> Function::line_at(std::uint32_t offset) const {
  // The fast-space byte is no instruction.
  if (size == 0 || offset >= size - 1) return std::nullopt;
  auto after = std::upper_bound(lines.begin(), lines.end(), offset,
                                [](std::uint32_t o, const LineEntry& e) { return o < e.offset; });
  // An offset before the first entry has no known line.
  if (after == lines.begin()) return std::nullopt;
  return std::prev(after)->line;
}

std::optional<std::string> Function::local_name(std::uint32_t slot) const {
  if (slot >= locals.size() || locals[slot].empty()) return std::nullopt;
  return locals[slot];
}

const Function* DebugInfo::function_at(std::uint32_t offset) const {
  auto after = std::upper_bound(functions.begin(), functions.end(), offset,
                                [](std::uint32_t o, const Function& f) { return o < f.start; });
  if (after == functions.begin()) return nullptr;
  const Function& f = *std::prev(after);
  // Unsigned subtraction: the offset must fall in [start, start + size) of the last function
  // starting at or before it.
  return offset - f.start < f.size ? &f : nullptr;
}

const Function* DebugInfo::function_named(const std::string& name) const {
  for (const Function& f : functions)
    if (f.name == name) return &f;
  return nullptr;
}

std::optional<int> DebugInfo::line_at(std::uint32_t segment_offset) const {
  const Function* f = function_at(segment_offset);
  // The start itself is the fast-space byte. Otherwise, start 100 and segment offset 105 give node
  // offset 4.
  if (!f || segment_offset == f->start) return std::nullopt;
  return f->line_at(segment_offset - f->start - 1);
}

bool DebugInfo::describes(std::uint16_t image_crc, std::uint32_t image_size) const {
  return crc == image_crc && size == image_size;
}

}  // namespace kivo::debuginfo
