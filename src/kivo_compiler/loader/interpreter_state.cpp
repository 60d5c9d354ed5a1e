/*
 * Snapshots the module dict, its sys and builtins entries and builtins.__import__; broken()
 * compares the live interpreter with that snapshot by identity and names the first difference,
 * checking sys, builtins, the sys.modules binding, sys.path and __import__ in that order, so a
 * module swapped for an equal copy still counts as replaced.
 */
#include "kivo_compiler/loader/interpreter_state.hpp"

namespace kivo {

namespace {

py::Ref module_entry(PyObject* modules, const char* name) {
  if (!modules || !PyDict_Check(modules)) return {};
  return py::Ref::borrow(PyDict_GetItemString(modules, name));
}

std::optional<std::string> changed_entry(PyObject* modules, const char* name, const py::Ref& was) {
  const py::Ref now = module_entry(modules, name);
  if (!now) return std::string("removed '") + name + "' from sys.modules";
  if (now.get() != was.get()) return std::string("replaced '") + name + "' in sys.modules";
  return std::nullopt;
}

}  // namespace

InterpreterState::InterpreterState() {
  modules_ = py::Ref::borrow(PyImport_GetModuleDict());
  sys_ = module_entry(modules_.get(), "sys");
  builtins_ = module_entry(modules_.get(), "builtins");
  if (builtins_) import_ = py::Ref::borrow(PyObject_GetAttrString(builtins_.get(), "__import__"));
  // Clears the error a missing __import__ would leave, so that field is just left null.
  PyErr_Clear();
}

std::optional<std::string> InterpreterState::broken() const {
  PyObject* modules = PyImport_GetModuleDict();
  if (auto change = changed_entry(modules, "sys", sys_)) return change;
  if (auto change = changed_entry(modules, "builtins", builtins_)) return change;
  PyObject* listed = PySys_GetObject("modules");  // borrowed
  if (listed != modules_.get()) return std::string("replaced sys.modules");
  if (!PySys_GetObject("path")) return std::string("removed sys.path");
  py::Ref import = py::Ref::steal(PyObject_GetAttrString(builtins_.get(), "__import__"));
  PyErr_Clear();
  if (import.get() != import_.get()) return std::string("replaced builtins.__import__");
  return std::nullopt;
}

}  // namespace kivo
