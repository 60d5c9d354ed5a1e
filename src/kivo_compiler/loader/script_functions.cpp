/*
 * Implements the declaration callables a script calls while its module level runs, as interpreter
 * C functions. Each callable carries a capsule that co-owns the loader's Bridge, and every call
 * first reaches the loader through loader_of(). Before touching the loader, a call checks its
 * arguments and records into hook_dict, c_imports or api. guarded() turns any C++ failure into a
 * pending interpreter error and a null return. setHook works in two steps: it returns a decorator
 * whose bound self is the tuple (capsule, id), and that decorator stores the decorated function.
 */
#include "kivo_compiler/loader/script_functions.hpp"

#include <stdexcept>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/isa/hooks.hpp"

#if PY_VERSION_HEX < 0x03090000
#include <frameobject.h>
#endif

namespace kivo {

namespace {
using Bridge = KivoCompiler::Bridge;
// The capsule name; PyCapsule_GetPointer only hands back the pointer when the name matches.
constexpr const char* CAPSULE = "kivo.loader";

// Raised as the interpreter's TypeError: a misuse in the script's code.
struct ScriptMisuse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs when the interpreter frees the capsule, and releases the capsule's share of the Bridge.
void free_capsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<Bridge>*>(PyCapsule_GetPointer(capsule, CAPSULE));
}

py::Ref capsule_for(const std::shared_ptr<Bridge>& bridge) {
  // A heap copy of the shared_ptr, so the Bridge lives as long as any callable made from it. If
  // creating the capsule fails, the copy is deleted here because nothing else owns it yet.
  auto* holder = new std::shared_ptr<Bridge>(bridge);
  PyObject* c = PyCapsule_New(holder, CAPSULE, free_capsule);
  if (!c) {
    delete holder;
    py::throw_error();
  }
  return py::Ref::steal(c);
}

// The file and line of the script code that is calling into the compiler.
void place_from_caller(ApiDeclaration& d) {
  // A C function has no frame of its own, so the current frame is the script code that made the
  // call. Without one, file and line stay unset.
  PyFrameObject* frame = PyEval_GetFrame();
  if (!frame) return;
  d.line = PyFrame_GetLineNumber(frame);
#if PY_VERSION_HEX >= 0x03090000
  // PyFrame_GetCode returns a new reference, hence steal. The older f_code field is borrowed.
  py::Ref code = py::Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
#else
  py::Ref code = py::Ref::borrow(reinterpret_cast<PyObject*>(frame->f_code));
#endif
  if (auto file = py::attr_opt(code, "co_filename"); file && PyUnicode_Check(file->get()))
    d.file = py::utf8(*file);
}

KivoCompiler& loader_of(PyObject* capsule) {
  // Fails with a RuntimeError both for a capsule that holds no Bridge and for a Bridge whose
  // loader has been cleared.
  auto* holder = static_cast<std::shared_ptr<Bridge>*>(PyCapsule_GetPointer(capsule, CAPSULE));
  if (!holder || !*holder || !(*holder)->loader)
    throw std::runtime_error("the script loader that made this function is gone");
  return *(*holder)->loader;
}

// Runs a body and turns C++ failures into the interpreter's errors.
template <class F>
PyObject* guarded(F body) {
  // The catch order matters: ScriptMisuse derives from std::exception and must be caught first to
  // become TypeError. A PythonError restores the interpreter error it carries. Returning null
  // tells the interpreter an error is set.
  try {
    return body();
  } catch (const py::PythonError& e) {
    e.restore();
  } catch (const ScriptMisuse& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

bool is_text(PyObject* o) { return PyUnicode_Check(o); }

// A text or a list/tuple of texts.
std::vector<std::string> texts(PyObject* o, const char* what) {
  std::vector<std::string> out;
  if (is_text(o)) {
    out.push_back(py::utf8(py::Ref::borrow(o)));
    return out;
  }
  // For list or tuple input, collection stops at the first item that is not text. A size mismatch
  // then falls through to the TypeError; for example ["a", 1] collects 1 of 2 items. An empty list
  // gives an empty result.
  if (PyList_Check(o) || PyTuple_Check(o)) {
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(o); i < n; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(o, i);
      if (!is_text(item)) break;
      out.push_back(py::utf8(py::Ref::borrow(item)));
    }
    if (static_cast<Py_ssize_t>(out.size()) == PySequence_Fast_GET_SIZE(o)) return out;
  }
  throw ScriptMisuse(std::string(what) + " must be a text or a list of texts, not " +
                     Py_TYPE(o)->tp_name);
}

// import_c: define, include and library each None, a text or a list of texts.
std::vector<std::string> optional_texts(PyObject* o, const char* what) {
  // An absent keyword and None both give no entries.
  if (!o || o == Py_None) return {};
  return texts(o, what);
}

// --- setHook / set_hook ---------------------------------------------------

PyObject* register_hook(PyObject* self, PyObject* function) {
  return guarded([&]() -> PyObject* {
    // self is the (capsule, id) tuple built by set_hook.
    PyObject* capsule = PyTuple_GET_ITEM(self, 0);
    int id = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(self, 1)));
    if (!PyFunction_Check(function))
      throw ScriptMisuse(std::string("a hook must be a function, not ") + Py_TYPE(function)->tp_name);
    // A later registration for the same hook replaces the earlier one.
    auto& hooks = loader_of(capsule).hook_dict;
    // Registering the same function again for an id stays silent; only a different function draws
    // the warning.
    if (auto old = hooks.find(id); old != hooks.end() && old->second.get() != function) {
      ApiDeclaration here;
      place_from_caller(here);
      log::script_warning(here.file.value_or("?"), here.line,
                          hook_name(id).value_or(std::to_string(id)) + " is registered twice: " +
                              py::str(py::attr(py::Ref::borrow(function), "__name__")) +
                              "() replaces " + py::str(py::attr(old->second, "__name__")) +
                              "(), which the node will never call as this hook");
    }
    hooks[id] = py::Ref::borrow(function);
    // A decorator must return the function so the script's name still refers to it; the returned
    // object needs its own reference.
    Py_INCREF(function);
    return function;
  });
}

PyMethodDef register_def = {"register_hook", register_hook, METH_O, nullptr};

PyObject* set_hook(PyObject* capsule, PyObject* hook) {
  return guarded([&]() -> PyObject* {
    // bool is a subclass of int and is rejected explicitly. The hook identifier must fit in 32
    // bits, so 2**40 fails the range check.
    if (!PyLong_Check(hook) || PyBool_Check(hook))
      throw ScriptMisuse(std::string("setHook() takes a hook identifier, not ") +
                         Py_TYPE(hook)->tp_name);
    int overflow = 0;
    long id = PyLong_AsLongAndOverflow(hook, &overflow);
    if (overflow || id < INT32_MIN || id > INT32_MAX)
      throw ScriptMisuse("setHook() hook identifier out of range");
    loader_of(capsule);  // fail now rather than at decoration time
    // The decorator is created per call, with the capsule and id as its self.
    py::Ref self = py::tuple({py::Ref::borrow(capsule), py::int_obj(id)});
    return py::check(PyCFunction_New(&register_def, self.get())).release();
  });
}

// --- import_c ---------------------------------------------------------------

PyObject* import_c(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // c_file is required and may be positional; the three lists are optional.
    static const char* keywords[] = {"c_file", "define", "include", "library", nullptr};
    PyObject *c_file = nullptr, *define = nullptr, *include = nullptr, *library = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOO:import_c", const_cast<char**>(keywords),
                                     &c_file, &define, &include, &library))
      py::throw_error();
    if (!is_text(c_file))
      throw ScriptMisuse(std::string("import_c() takes the C file's path as a text, not ") +
                         Py_TYPE(c_file)->tp_name);
    KivoCompiler& loader = loader_of(capsule);
    CImport record;
    record.path = py::utf8(py::Ref::borrow(c_file));
    record.params.define = optional_texts(define, "import_c() define");
    record.params.include = optional_texts(include, "import_c() include");
    record.params.library = optional_texts(library, "import_c() library");
    // Records the loader's directory so the C file can later be searched relative to the script.
    record.base_dir = loader.base_dir;
    loader.c_imports.push_back(std::move(record));
    Py_RETURN_NONE;
  });
}

// --- API / DEBUG_API / EXPORT -------------------------------------------------

ApiOptions options_from(PyObject* kwargs, bool force_debug) {
  ApiOptions options;
  if (kwargs) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // debug is taken by truth value and builtins must be texts. Any other keyword is kept only as
    // its name and printed form.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::string k = py::utf8(py::Ref::borrow(key));
      if (k == "debug") {
        int truth = PyObject_IsTrue(value);
        if (truth < 0) py::throw_error();
        options.debug = truth == 1;
      } else if (k == "builtins") {
        options.builtins = texts(value, "builtins");
      } else {
        options.other.emplace_back(k, py::repr(py::Ref::borrow(value)));
      }
    }
  }
  // DEBUG_API forces debug on even when the script passes debug=False.
  if (force_debug) options.debug = true;
  return options;
}

PyObject* api_call(PyObject* capsule, PyObject* args, PyObject* kwargs, bool debug,
                   const char* name) {
  return guarded([&]() -> PyObject* {
    KivoCompiler& loader = loader_of(capsule);
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    PyObject* first = n > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    // Decorator form: API(f) declares f by its __name__ and returns f unchanged, so @API leaves
    // the script's function in place.
    if (first && PyFunction_Check(first)) {
      if (n > 1) throw ScriptMisuse(std::string(name) + "() takes one function");
      ApiDeclaration d{{py::str(py::attr(py::Ref::borrow(first), "__name__"))},
                       options_from(kwargs, debug), std::nullopt, 0};
      place_from_caller(d);
      loader.api.push_back(std::move(d));
      Py_INCREF(first);
      return first;
    }
    // Name form: API("a", "b") declares one entry listing every name and returns None. Calling
    // with no arguments gives a TypeError without a type in its text.
    if (!first || !is_text(first))
      throw ScriptMisuse(std::string(name) + "() takes a function or one or more names" +
                         (first ? std::string(", not ") + Py_TYPE(first)->tp_name : std::string()));
    ApiDeclaration d;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(args, i);
      if (!is_text(item))
        throw ScriptMisuse(std::string(name) + "() names must be texts, not " +
                           Py_TYPE(item)->tp_name);
      d.names.push_back(py::utf8(py::Ref::borrow(item)));
    }
    d.options = options_from(kwargs, debug);
    place_from_caller(d);
    loader.api.push_back(std::move(d));
    Py_RETURN_NONE;
  });
}

PyObject* api(PyObject* c, PyObject* a, PyObject* k) { return api_call(c, a, k, false, "API"); }
PyObject* debug_api(PyObject* c, PyObject* a, PyObject* k) {
  return api_call(c, a, k, true, "DEBUG_API");
}

PyObject* export_(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    KivoCompiler& loader = loader_of(capsule);
    std::vector<std::string> names;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(args); i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(args, i);
      if (!is_text(item))
        throw ScriptMisuse(std::string("EXPORT() takes built-in names as texts, not ") +
                           Py_TYPE(item)->tp_name);
      names.push_back(py::utf8(py::Ref::borrow(item)));
    }
    // Only the debugging keyword is read; any other keyword is ignored. The dictionary lookup
    // gives a borrowed reference.
    PyObject* debugging = kwargs ? PyDict_GetItemString(kwargs, "debugging") : nullptr;
    std::optional<std::vector<std::string>> debug_names;
    if (debugging && debugging != Py_None) debug_names = texts(debugging, "EXPORT() debugging");
    // Positional names and debugging each add their own declaration, the debug one second. A call
    // with neither records nothing.
    if (!names.empty()) {
      ApiDeclaration d;
      d.options.builtins = std::move(names);
      place_from_caller(d);
      loader.api.push_back(std::move(d));
    }
    if (debug_names) {
      ApiDeclaration d;
      d.options.builtins = std::move(*debug_names);
      d.options.debug = true;
      place_from_caller(d);
      loader.api.push_back(std::move(d));
    }
    Py_RETURN_NONE;
  });
}

// Gives set_hook the two-argument shape that METH_O entries call.
PyObject* set_hook_o(PyObject* c, PyObject* h) { return set_hook(c, h); }

// Two definitions for setHook so each callable reports its own name.
PyMethodDef defs[] = {
    {"setHook", set_hook_o, METH_O, nullptr},
    {"set_hook", set_hook_o, METH_O, nullptr},
    {"import_c", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(import_c)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"API", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(api)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"DEBUG_API", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(debug_api)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"EXPORT", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(export_)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
};
}  // namespace

py::Ref script_function(std::string_view name, const std::shared_ptr<Bridge>& bridge) {
  // Each call makes a new capsule sharing the same Bridge; the callable holds the capsule as its
  // self. An unknown name is a logic_error in the compiler, not a script error.
  for (auto& def : defs)
    if (name == def.ml_name) return py::check(PyCFunction_New(&def, capsule_for(bridge).get()));
  throw std::logic_error("no script function " + std::string(name));
}

}  // namespace kivo
