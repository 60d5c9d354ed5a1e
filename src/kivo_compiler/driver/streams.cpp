/*
 * Flushes the embedded interpreter's sys.stdout and sys.stderr, and remembers for the rest of the
 * process if a stdout flush ever failed.
 */
#include "kivo_compiler/driver/streams.hpp"

#include <string_view>

#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace {
bool stdout_lost = false;
}  // namespace

void flush_interpreter_streams() {
  if (!py::started()) return;
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (!stream || stream == Py_None) continue;
    PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
    if (r) {
      Py_DECREF(r);
    } else {
      // The Python error is cleared so that none stays pending.
      PyErr_Clear();
      if (std::string_view(name) == "stdout") stdout_lost = true;
    }
  }
}

bool interpreter_stdout_lost() { return stdout_lost; }

}  // namespace kivo::driver
