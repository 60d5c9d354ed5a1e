// Node disassembly of one function's bytes, with each constant load
// annotated by the decoded constant.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::analysis {

std::vector<std::string> list_function(envelope::ByteView code, const std::map<int, std::string>& constants);

}  // namespace kivo::analysis
