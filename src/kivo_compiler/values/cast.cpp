#include "kivo_compiler/values/cast.hpp"

#include <cmath>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/catalogue.hpp"

namespace kivo {

int16_t wrap16(long long v) {
  auto low = static_cast<uint16_t>(static_cast<unsigned long long>(v) & 0xFFFFu);
  return static_cast<int16_t>(low >= 0x8000 ? static_cast<int>(low) - 0x10000 : low);
}

int16_t wrap16(const py::Ref& integer) {
  // `& 0xFFFF` on the interpreter's integer works for any size and sign
  // (two's complement semantics).
  py::Ref mask = py::int_obj(0xFFFF);
  py::Ref low = py::check(PyNumber_And(integer.get(), mask.get()));
  return wrap16(PyLong_AsLongLong(low.get()));
}

AnyValue cast(const py::Ref& value, const std::optional<std::string>& filename) {
  PyObject* v = value.get();
  if (v == Py_None) return ValuePtr(std::make_shared<KivoNone>());
  if (PyBool_Check(v)) return ValuePtr(std::make_shared<KivoBool>(v == Py_True));
  if (PyLong_Check(v)) return ValuePtr(std::make_shared<KivoInt>(value));
  if (PyList_Check(v)) return ValuePtr(std::make_shared<KivoByteList>(value));
  if (PyUnicode_Check(v) || PyBytes_Check(v))
    return ValuePtr(std::make_shared<KivoString>(value, filename));
  if (PyTuple_Check(v)) return ValuePtr(std::make_shared<KivoTuple>(value));
  if (auto entry = builtin_from_object(v)) return ValuePtr(entry);
  return AnyValue(value);
}

namespace {
// Only the literal forms the node knows (and floats, which the interpreter
// prints as literals too); sets, dicts and complex numbers are refused.
bool plain_literal(PyObject* v) {
  if (v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyFloat_Check(v) ||
      PyUnicode_Check(v) || PyBytes_Check(v))
    return true;
  if (PyTuple_Check(v) || PyList_Check(v)) {
    PyObject* fast = v;
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(fast); i < n; ++i)
      if (!plain_literal(PySequence_Fast_GET_ITEM(fast, i))) return false;
    return true;
  }
  return false;
}

// Exactly the values whose printable form reads back as an equal value of
// the same type.
bool exact_literal(PyObject* v) {
  if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) ||
      PyBytes_CheckExact(v))
    return true;
  if (PyFloat_CheckExact(v)) return std::isfinite(PyFloat_AS_DOUBLE(v));
  if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
    for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(v); i < n; ++i)
      if (!exact_literal(PySequence_Fast_GET_ITEM(v, i))) return false;
    return true;
  }
  return false;
}

// A copy of every list in the value, as reading its text makes: the
// constant never shares a list with the global it came from.
py::Ref fresh_lists(PyObject* v) {
  const bool list = PyList_CheckExact(v);
  if (!list && !PyTuple_CheckExact(v)) return py::Ref::borrow(v);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
  py::Ref out = py::check(list ? PyList_New(n) : PyTuple_New(n));
  bool changed = list;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(v, i);
    py::Ref copy = fresh_lists(item);
    changed = changed || copy.get() != item;
    if (list) {
      PyList_SET_ITEM(out.get(), i, copy.release());
    } else {
      PyTuple_SET_ITEM(out.get(), i, copy.release());
    }
  }
  return changed ? out : py::Ref::borrow(v);
}

}  // namespace

AnyValue literal_value(const py::Ref& value, std::string_view text) {
  if (!value || !exact_literal(value.get()))
    throw KivoscriptException("not a literal: " + std::string(text));
  return cast(fresh_lists(value.get()));
}

AnyValue eval(std::string_view literal) {
  py::ensure_started();
  py::Ref v;
  try {
    v = py::literal_eval(literal);
  } catch (const py::PythonError&) {
    v = py::Ref();
  }
  if (!v || !plain_literal(v.get()))
    throw KivoscriptException("not a literal: " + std::string(literal));
  return cast(v);
}

}  // namespace kivo
