/*
 * Lists one function's node code by handing it, with each constant's text, to the disassembler's
 * listing.
 */
#include "kivo_compiler/analysis/function_listing.hpp"

#include "kivo_compiler/disassembler/disassembly.hpp"

namespace kivo::analysis {

std::vector<std::string> list_function(envelope::ByteView code, std::span<const std::string_view> constants) {
  return disassembler::list_code(code, constants);
}

}  // namespace kivo::analysis
