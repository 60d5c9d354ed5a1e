/*
 * Swaps os._exit and posix._exit for one built-in that raises SystemExit with its argument, and on
 * destruction puts the posix._exit saved before the swap back on both.
 */
#include "kivo_compiler/loader/exit_guard.hpp"

namespace kivo {

namespace {

PyObject* raise_system_exit(PyObject*, PyObject* status) {
  PyErr_SetObject(PyExc_SystemExit, status);
  return nullptr;
}

PyMethodDef exit_def = {"_exit", raise_system_exit, METH_O,
                        "Ends the compile as sys.exit() does (the compiler process goes on)."};

}  // namespace

ExitGuard::ExitGuard()
    : os_(py::import("os")), posix_(py::import("posix")), original_(py::attr(posix_, "_exit")) {
  py::Ref replacement = py::check(PyCFunction_New(&exit_def, nullptr));
  py::set_attr(os_, "_exit", replacement);
  py::set_attr(posix_, "_exit", replacement);
}

ExitGuard::~ExitGuard() {
  PyObject *type, *value, *tb;
  // Any pending exception, such as that SystemExit, is set aside while the attributes are restored
  // and put back afterwards.
  PyErr_Fetch(&type, &value, &tb);
  PyObject_SetAttrString(os_.get(), "_exit", original_.get());
  PyObject_SetAttrString(posix_.get(), "_exit", original_.get());
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

}  // namespace kivo
