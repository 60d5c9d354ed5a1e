// Small readings of interpreter objects that the loader needs in several places.
#pragma once
#include <optional>
#include <string>

#include "kivo_compiler/py/python.hpp"

namespace kivo {

// A function's __module__; nothing when it is None (code run without a
// module name, as the main script is).
std::optional<std::string> module_name_of(const py::Ref& function);
// The printable form of a text as the interpreter gives it ('a\\b').
std::string text_repr(const std::string& text);
// A dict entry, or a null reference when the key is absent.
py::Ref dict_get(const py::Ref& dict, const char* key);

}  // namespace kivo
