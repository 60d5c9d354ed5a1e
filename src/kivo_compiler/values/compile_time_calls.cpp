/*
 * Implements the eight compile-time evaluators. Each checks the positional argument count with
 * arity, which sets a TypeError in the interpreter's wording. It then either calls the
 * interpreter's own built-in of the same name, draws a random number, or builds a one-byte bytes
 * object. Every function returns a new reference, or null with an error set, as
 * BuiltinFunc::Evaluator requires.
 */
#include "kivo_compiler/values/compile_time_calls.hpp"

#include <string>

namespace kivo::compile_time {

namespace {
bool arity(PyObject* args, const char* name, Py_ssize_t min, Py_ssize_t max) {
  Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n >= min && n <= max) return true;
  // For ord with three arguments the message reads "ord() takes exactly 1 argument (3 given)". The
  // plural s is added only when min is not 1.
  if (min == max)
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd argument%s (%zd given)", name, min,
                 min == 1 ? "" : "s", n);
  else
    PyErr_Format(PyExc_TypeError, "%s() takes %zd to %zd arguments (%zd given)", name, min, max,
                 n);
  return false;
}

// Calls the interpreter's own built-in of that name with the arguments.
PyObject* interpreter_builtin(const char* name, PyObject* args) {
  // The builtins module, not the frame's: a script may rebind its own.
  PyObject* mod = PyImport_ImportModule("builtins");
  if (!mod) return nullptr;
  PyObject* fn = PyObject_GetAttrString(mod, name);
  Py_DECREF(mod);
  if (!fn) return nullptr;
  // Errors raised by the built-in, such as ord("ab"), pass through as a null result with the error
  // still set.
  PyObject* r = PyObject_Call(fn, args, nullptr);
  Py_DECREF(fn);
  return r;
}

PyObject* one_argument(const char* name, PyObject* args) {
  if (!arity(args, name, 1, 1)) return nullptr;
  return interpreter_builtin(name, args);
}
}  // namespace

PyObject* ord(PyObject* args) { return one_argument("ord", args); }
PyObject* len(PyObject* args) { return one_argument("len", args); }
PyObject* int_(PyObject* args) { return one_argument("int", args); }
PyObject* str(PyObject* args) { return one_argument("str", args); }
PyObject* type(PyObject* args) { return one_argument("type", args); }

PyObject* range(PyObject* args) {
  if (!arity(args, "range", 1, 3)) return nullptr;
  return interpreter_builtin("range", args);
}

PyObject* random(PyObject* args) {
  if (!arity(args, "random", 0, 0)) return nullptr;
  PyObject* mod = PyImport_ImportModule("random");
  if (!mod) return nullptr;
  // Both bounds are inclusive, so results run from 0 to 1023.
  PyObject* r = PyObject_CallMethod(mod, "randint", "ii", 0, 1023);
  Py_DECREF(mod);
  return r;
}

// One byte of bytes, not a text: the node has no other character type.
PyObject* chr(PyObject* args) {
  if (!arity(args, "chr", 1, 1)) return nullptr;
  PyObject* v = PyTuple_GET_ITEM(args, 0);
  if (!PyLong_Check(v))
    return PyErr_Format(PyExc_TypeError, "chr() argument must be an integer, not %s",
                        Py_TYPE(v)->tp_name);
  int overflow = 0;
  long n = PyLong_AsLongAndOverflow(v, &overflow);
  // -1 with an error pending is a real failure. -1 without one is an ordinary value, which the
  // range check below then rejects.
  if (n == -1 && PyErr_Occurred()) return nullptr;
  if (overflow || n < 0 || n > 255)
    return PyErr_Format(PyExc_ValueError, "chr() arg not in range(256)");
  char c = static_cast<char>(n);
  return PyBytes_FromStringAndSize(&c, 1);
}

}  // namespace kivo::compile_time
