#include "kivo_compiler/analysis/function_listing.hpp"

#include "kivo_compiler/core/errors.hpp"

namespace kivo::analysis {

std::vector<std::string> list_function(envelope::ByteView, const std::map<int, std::string>&) {
  throw InternalError("node disassembler not linked");
}

}  // namespace kivo::analysis
