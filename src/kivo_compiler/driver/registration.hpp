// Registration of functions by name, for tools built on the compiler
// library. One table serves the whole process; a second registration under
// the same name replaces the first.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "kivo_compiler/py/python.hpp"

namespace kivo {

struct Function {
  py::Ref func;
  bool sync_only = true;
  py::Ref response;  // a function, or null for none
};

struct ApiOption {
  py::Ref response;  // null: no response function
};

struct OutgoingOption {
  bool sync_only = true;
};

using Registrar = std::function<py::Ref(const py::Ref&)>;

// Registers `func` under its __name__ with the response option and
// sync_only true; returns `func` unchanged.
py::Ref api(const py::Ref& func, const ApiOption& option = {});
// Given only the option: a registrar that does the same to the function it
// is then given.
Registrar api(const ApiOption& option);

// Registers `func` under its __name__ with the sync_only option and no
// response; returns `func` unchanged.
py::Ref outgoing(const py::Ref& func, const OutgoingOption& option = {});
Registrar outgoing(const OutgoingOption& option);

// The table, by function name.
const std::map<std::string, Function>& registered_functions();

}  // namespace kivo
