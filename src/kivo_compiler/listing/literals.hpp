// Values of number and string tokens, as the host makes them. Each returns
// an empty reference for a literal it leaves to the host.
#pragma once
#include <string_view>

#include "kivo_compiler/py/python.hpp"

namespace kivo::listing::literals {

py::Ref number(std::string_view text);

// One string token, prefix and quotes included; sets `bytes` to its kind.
// The text between the quotes is valid UTF-8 (the caller checks the file).
py::Ref string(std::string_view token, bool& bytes);

}  // namespace kivo::listing::literals
