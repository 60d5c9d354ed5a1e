// The interpreter type whose instances stand for catalogue entries in the
// script's namespace. Module-level code can store, pass and compare them;
// calling one runs the entry's compile-time evaluator.
#pragma once
#include <optional>

#include "kivo_compiler/py/python.hpp"

namespace kivo {

// A new object for the entry with that function number (the catalogue keeps
// one per entry, so identity is equality).
py::Ref make_builtin_object(int number);
// The function number of such an object, or nothing for any other object.
std::optional<int> builtin_object_number(PyObject* object);

}  // namespace kivo
