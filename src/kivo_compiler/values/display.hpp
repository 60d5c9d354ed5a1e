// How values and names appear in messages: short, and free of control bytes
// that would garble a terminal.
#pragma once
#include <string>
#include <string_view>

#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo {

// The printable form of a value, cut short: at most a few items of a tuple
// or list, then its length ("(0, 1, 2, 3, 4, ...; 300 items)"), and the start
// of a long text with its length in bytes.
std::string short_repr(const py::Ref& value);

}  // namespace kivo
