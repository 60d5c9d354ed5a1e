// The generated C file that wraps a C import's declared functions for the
// node VM: one wrapper "_wrapped_<name>" per declaration, which converts the
// VM's argument stack, calls the function and stores the result back.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/native/c_declarations.hpp"

namespace kivo::native {

// Prefix of the wrapper of a declared function; also the prefix of the
// string constant that points at the wrapper's code in the image.
inline constexpr const char* WRAPPED_PREFIX = "_wrapped_";
// Entry symbol that keeps several wrappers reachable from the linker's one.
inline constexpr const char* JUNK_STUB = "_junk_stub";

// The whole stub source for the C file <base_name>.c.
std::string stub_source(const std::string& base_name, const std::vector<CDeclaration>& api);

// The linker's entry symbol: the single wrapper, or _junk_stub for zero or
// several declarations.
std::string top_function(const std::vector<CDeclaration>& api);

}  // namespace kivo::native
