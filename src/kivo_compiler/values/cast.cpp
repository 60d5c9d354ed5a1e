#include "kivo_compiler/values/cast.hpp"

#include <string>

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

// The literals a listing shows most (None, True, False, small integers and
// strings without escapes), read directly: importing the interpreter's ast
// module for them would cost more than a small compile. Empty for any other
// text, which goes to ast.literal_eval as before.
py::Ref common_literal(std::string_view s) {
  if (s == "None") return py::none();
  if (s == "True" || s == "False") return py::bool_obj(s == "True");
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    std::string_view body = s.substr(1, s.size() - 2);
    if (body.find('\\') != std::string_view::npos || body.find(s.front()) != std::string_view::npos ||
        body.find('\n') != std::string_view::npos)
      return {};
    PyObject* str = PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), nullptr);
    if (!str) {
      PyErr_Clear();
      return {};
    }
    return py::Ref::steal(str);
  }
  std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return {};
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  return py::int_obj(std::stoll(std::string(s)));
}

}  // namespace

AnyValue eval(std::string_view literal) {
  py::ensure_started();
  py::Ref v = common_literal(literal);
  if (!v) {
    try {
      v = py::literal_eval(literal);
    } catch (const py::PythonError&) {
      v = py::Ref();
    }
  }
  if (!v || !plain_literal(v.get()))
    throw KivoscriptException("not a literal: " + std::string(literal));
  return cast(v);
}

}  // namespace kivo
