/*
 * Builds short printable forms for messages. Sequences show their first five items and then the
 * count. Texts and bytes over 40 characters show their first 40 and the full size in bytes. Other
 * objects' repr is cut to 60 characters, and nesting at depth three shows as an ellipsis.
 * item_repr and sequence_repr call each other, adding one to the depth at each sequence level.
 */
#include "kivo_compiler/values/display.hpp"

namespace kivo {

namespace {

constexpr Py_ssize_t SHOWN_ITEMS = 5;
constexpr Py_ssize_t SHOWN_CHARS = 40;
constexpr std::size_t SHOWN_REPR = 60;
// Items nested deeper than this show as "(...)": the form stays short and
// its making does not recurse with the value's depth.
constexpr int SHOWN_DEPTH = 3;

std::string sequence_repr(PyObject* v, int depth);

std::string item_repr(PyObject* v, int depth) {
  if (PyTuple_Check(v) || PyList_Check(v)) return sequence_repr(v, depth);
  if (PyUnicode_Check(v) || PyBytes_Check(v)) {
    const Py_ssize_t n = PyUnicode_Check(v) ? PyUnicode_GET_LENGTH(v) : PyBytes_GET_SIZE(v);
    if (n <= SHOWN_CHARS) return py::repr(py::Ref::borrow(v));
    py::Ref head = py::check(PySequence_GetSlice(v, 0, SHOWN_CHARS));
    Py_ssize_t bytes = n;
    if (PyUnicode_Check(v)) {
      // Counts the bytes of the UTF-8 form. If encoding fails, for example on a lone surrogate,
      // the error is cleared and the character count is shown instead.
      if (!PyUnicode_AsUTF8AndSize(v, &bytes)) {
        PyErr_Clear();
        bytes = n;
      }
    }
    return py::repr(head) + "... (" + std::to_string(bytes) + " bytes)";
  }
  std::string text = py::repr(py::Ref::borrow(v));
  if (text.size() > SHOWN_REPR) text = text.substr(0, SHOWN_REPR - 3) + "...";
  return text;
}

std::string sequence_repr(PyObject* v, int depth) {
  const bool tuple = PyTuple_Check(v);
  const char* open = tuple ? "(" : "[";
  const char* close = tuple ? ")" : "]";
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
  if (n == 0) return std::string(open) + close;
  if (depth >= SHOWN_DEPTH) return std::string(open) + "..." + close;
  std::string out = open;
  for (Py_ssize_t i = 0; i < n && i < SHOWN_ITEMS; ++i) {
    if (i > 0) out += ", ";
    out += item_repr(PySequence_Fast_GET_ITEM(v, i), depth + 1);
  }
  if (n > SHOWN_ITEMS) return out + ", ...; " + std::to_string(n) + " items" + close;
  // A one-item tuple keeps its trailing comma, as in (7,), so it does not read as a value in
  // parentheses.
  return out + (tuple && n == 1 ? ",)" : close);
}

}  // namespace

std::string short_repr(const py::Ref& value) {
  if (!value) return "None";
  return item_repr(value.get(), 0);
}

}  // namespace kivo
