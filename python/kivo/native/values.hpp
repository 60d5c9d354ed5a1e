// Node values to Python objects and back, with the node's limits: ints of
// 16 bits, strs of 255 bytes, tuples and byte lists of 255 items.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::python {

// A function, built-in or iterator value handed out to Python: it prints
// as the analyser's notation and a function or built-in can be passed back.
struct Reference {
  sim::Kind kind;
  int number;        // function offset or built-in number
  std::string name;  // as the image names it
  std::string text;  // the notation
};

// A ValueError naming `what` and the value when it does not fit the node.
sim::Value to_node(pybind11::handle object, const std::string& what);
// Argument `index` (from 0) of a call of `function`: its name is worded only
// for a value that does not fit.
sim::Value argument_to_node(pybind11::handle object, std::size_t index, const std::string& function);
pybind11::object to_python(const sim::Value& value, const sim::Program& program);

void bind_values(pybind11::module_& m);

}  // namespace kivo::python
