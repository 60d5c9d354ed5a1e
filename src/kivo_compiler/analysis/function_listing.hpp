// Node disassembly of one function's bytes, with each constant load
// annotated by the decoded constant.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::analysis {

// `constants` holds the text of constant k at index k.
std::vector<std::string> list_function(envelope::ByteView code, std::span<const std::string_view> constants);

}  // namespace kivo::analysis
