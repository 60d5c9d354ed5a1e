/*
 * Gives constants identity keys and turns records into listing text. constant_key prefixes each
 * value with a type letter, so equal values of different types get different keys; tuples and
 * frozensets recurse into their items. listing_text sizes the line and offset columns from all the
 * records, then writes one line per record with trailing spaces removed.
 */
#include "kivo_compiler/listing/record.hpp"

#include <algorithm>

namespace kivo::listing {

std::string constant_key(PyObject* v) {
  if (v == Py_None) return "N";
  // Only exact ints that fit in a long long get the decimal "i" form. Larger ones fall through to
  // the "o" form.
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    // A result of -1 with an error set is a failed conversion, not the value -1.
    if (!overflow && !(n == -1 && PyErr_Occurred())) return "i" + std::to_string(n);
    PyErr_Clear();
  }
  if (v == Py_Ellipsis) return "E";
  // PyLong_CheckExact already rejected bools, so True keys as "b1", never "i1".
  if (PyBool_Check(v)) return v == Py_True ? "b1" : "b0";
  if (PyUnicode_CheckExact(v)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v, &n);
    if (s) return "s" + std::string(s, static_cast<size_t>(n));
    PyErr_Clear();
  }
  if (PyBytes_CheckExact(v)) return "y" + std::string(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v));
  if (PyTuple_CheckExact(v)) {
    std::string k = "t(";
    // Items end with \x1f, so keys of nested items cannot run together.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) k += constant_key(PyTuple_GET_ITEM(v, i)) + "\x1f";
    return k + ")";
  }
  if (PyFrozenSet_CheckExact(v)) {
    std::vector<std::string> items;
    py::Ref it = py::check(PyObject_GetIter(v));
    while (PyObject* x = PyIter_Next(it.get())) {
      items.push_back(constant_key(x));
      Py_DECREF(x);
    }
    // Sorting makes equal frozensets get one key whatever their iteration order.
    std::sort(items.begin(), items.end());
    std::string k = "f{";
    for (auto& s : items) k += s + "\x1f";
    return k + "}";
  }
  // Any other value, floats included, keys by type name and repr, so 0.0 and -0.0 stay apart.
  return std::string("o") + Py_TYPE(v)->tp_name + ":" + py::repr(py::Ref::borrow(v));
}

namespace {

void pad_left(std::string& out, std::string_view s, size_t w) {
  if (s.size() < w) out.append(w - s.size(), ' ');
  out += s;
}

}  // namespace

std::string listing_text(const std::vector<Record>& records, int max_line) {
  for (const Record& r : records) max_line = std::max(max_line, r.line_start);
  // At least 3 wide; a largest line of 1234 makes it 4.
  const size_t lineno_width = max_line >= 1000 ? std::to_string(max_line).size() : 3;
  const int max_offset = records.empty() ? 0 : records.back().offset;
  // Taken from the last record's offset: 10240 gives 5, anything below 10000 gives 4.
  const size_t offset_width = max_offset >= 10000 ? std::to_string(max_offset).size() : 4;

  std::string out;
  out.reserve(records.size() * 48);
  for (const Record& r : records) {
    // A blank line precedes each record that starts a source line, except one at offset 0.
    if (r.line_start && r.offset > 0) out += '\n';
    const size_t begin = out.size();
    if (r.line_start) {
      pad_left(out, std::to_string(r.line_start), lineno_width);
    } else {
      out.append(lineno_width, ' ');
    }
    out += "     ";
    out += r.jump_target ? ">>" : "  ";
    out += ' ';
    pad_left(out, std::to_string(r.offset), offset_width);
    out += ' ';
    const std::string_view name = op_name(r.op);
    const std::string unknown = name.empty() ? "<" + std::to_string(r.op) + ">" : std::string();
    const std::string_view shown = name.empty() ? std::string_view(unknown) : name;
    out += shown;
    if (r.arg) {
      // Names are padded to 20 columns, then the argument is right-aligned in 5.
      if (shown.size() < 20) out.append(20 - shown.size(), ' ');
      out += ' ';
      pad_left(out, std::to_string(*r.arg), 5);
      if (!r.arg_text.empty()) {
        out += " (";
        out += r.arg_text;
        out += ')';
      }
    }
    while (out.size() > begin && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return out;
}

}  // namespace kivo::listing
