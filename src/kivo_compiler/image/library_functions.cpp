#include "kivo_compiler/image/library_functions.hpp"

#include <filesystem>

#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/source/file_search.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo::image {

namespace {

// The library's namespace, run once per process and kept to the end (its
// functions are the translations' keys); null when the package root has no
// library.
PyObject* library_namespace() {
  static PyObject* ns = []() -> PyObject* {
    const std::string path = (paths::package_root() / "script_lib" / "node_functions.py").string();
    std::string text;
    if (!read_text_file(path, text)) return nullptr;
    py::Ref dict = py::check(PyDict_New());
    py::check_rc(PyDict_SetItemString(dict.get(), "__name__", py::str_obj("node_functions").get()));
    py::check_rc(PyDict_SetItemString(dict.get(), "__builtins__", py::import("builtins").get()));
    py::Ref code = py::call(py::attr(py::import("builtins"), "compile"),
                            {py::str_obj(text), py::str_obj(path), py::str_obj("exec")});
    py::check(PyEval_EvalCode(code.get(), dict.get(), dict.get()));
    return dict.release();
  }();
  return ns;
}

}  // namespace

std::shared_ptr<KivoFunc> library_function(KivoCompiler& comp, const std::string& name) {
  PyObject* ns = library_namespace();
  if (!ns || name.rfind("__", 0) == 0) return nullptr;
  PyObject* function = PyDict_GetItemString(ns, name.c_str());
  if (!function || !PyFunction_Check(function)) return nullptr;
  const py::Ref object = py::Ref::borrow(function);
  KivoFuncPtr translated = comp.function_manager->get(object);
  comp.function_dict.set(name, translated);
  comp.function_reference_lookup[function] = translated;  // the namespace keeps it alive
  return translated;
}

}  // namespace kivo::image
