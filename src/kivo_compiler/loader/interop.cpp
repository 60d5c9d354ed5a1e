/*
 * Thin readings over the interpreter's C API: a function's module name, a text's repr, and a dict
 * lookup wrapped as a reference.
 */
#include "kivo_compiler/loader/interop.hpp"

namespace kivo {

std::optional<std::string> module_name_of(const py::Ref& function) {
  auto module = py::attr_opt(function, "__module__");
  if (!module || module->get() == Py_None) return std::nullopt;
  return py::str(*module);
}

std::string text_repr(const std::string& text) { return py::repr(py::str_obj(text)); }

py::Ref dict_get(const py::Ref& dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict.get(), key);
  return py::Ref::borrow(v);
}

}  // namespace kivo
