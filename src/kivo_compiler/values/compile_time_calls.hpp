// Evaluators of the built-ins that module-level code may call at compile
// time. Each takes the positional arguments and returns a new reference, or
// null with the interpreter's error set.
#pragma once
#include "kivo_compiler/py/python.hpp"

namespace kivo::compile_time {

PyObject* ord(PyObject* args);
PyObject* len(PyObject* args);
PyObject* random(PyObject* args);
PyObject* int_(PyObject* args);
PyObject* chr(PyObject* args);
PyObject* str(PyObject* args);
PyObject* range(PyObject* args);
PyObject* type(PyObject* args);

}  // namespace kivo::compile_time
