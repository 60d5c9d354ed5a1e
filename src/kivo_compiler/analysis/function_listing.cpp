#include "kivo_compiler/analysis/function_listing.hpp"

#include "kivo_compiler/disassembler/disassembly.hpp"

namespace kivo::analysis {

std::vector<std::string> list_function(envelope::ByteView code, const std::map<int, std::string>& constants) {
  return Disassembly(std::vector<std::uint8_t>(code.begin(), code.end()), {}, constants).to_list();
}

}  // namespace kivo::analysis
