/*
 * Turns errors on the C++ side into Python exceptions of the kivo.errors module. raise looks the
 * class up by name and sets a message; raise_fault builds a kivo.NodeFault from a node fault, with
 * kvi_sim's text report and a stack list whose entries carry file, line and source text where
 * debug information maps the frame. Both set Python's error indicator and throw
 * py::error_already_set, which pybind11 passes through to the Python caller.
 */
#include "errors.hpp"

#include <pybind11/pybind11.h>

#include "kivo_compiler/sim/fault_report.hpp"

namespace py = pybind11;

namespace kivo::python {

void raise(const char* name, const std::string& message) {
  // Looks the class up on each call, so the Python module must be importable whenever an error is
  // raised.
  const py::object type = py::module_::import("kivo.errors").attr(name);
  PyErr_SetString(type.ptr(), message.c_str());
  throw py::error_already_set();
}

void raise_fault(const sim::RunFault& f, const sim::DebugSource* source, const sim::Program& program,
                 std::uint64_t now) {
  py::list stack;
  for (const auto& frame : f.frames) {
    // Without debug source, or when the frame's function offset has no entry, file, line and text
    // all stay None.
    const auto* fn = source ? source->function(frame.fn->offset) : nullptr;
    py::object file = py::none(), line = py::none(), text = py::none();
    if (fn)
      if (const auto at = fn->line_at(frame.offset)) {
        const int number = *at;
        file = py::str(fn->file);
        line = py::int_(number);
        if (auto t = source->source_line(fn->file, number)) text = py::str(*t);
      }
    stack.append(py::dict(py::arg("function") = frame.fn->name, py::arg("offset") = frame.offset,
                          py::arg("file") = file, py::arg("line") = line, py::arg("text") = text));
  }
  const std::string report = sim::fault_report(f, source, program, "");
  const py::object type = py::module_::import("kivo.errors").attr("NodeFault");
  const py::object fault =
      type(report, py::arg("reason") = f.reason, py::arg("function") = f.function, py::arg("offset") = f.offset,
           py::arg("instruction") = f.instruction, py::arg("stack") = stack, py::arg("time_ms") = now);
  // Raises the constructed instance itself, so Python code sees its reason, function, offset,
  // instruction, stack and time_ms attributes.
  PyErr_SetObject(type.ptr(), fault.ptr());
  throw py::error_already_set();
}

}  // namespace kivo::python
