/*
 * Converts Python objects to node values and node values back to Python objects, rejecting
 * anything the node cannot hold and naming the rejected value in the error. to_node dispatches on
 * the Python type: None, bool, 16-bit int, str/bytes/bytearray as bytes, tuples item by item,
 * lists as byte lists, and Reference objects for functions and built-ins. argument_to_node
 * converts once with an empty label and only builds the argument's label when that fails.
 * to_python goes the other way, handing out function, built-in and iterator values as Reference
 * objects, whose Python class bind_values registers.
 */
#include "values.hpp"

#include <pybind11/stl.h>

#include "kivo_compiler/core/node_arithmetic.hpp"
#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/sim/notation.hpp"

namespace py = pybind11;

namespace kivo::python {

namespace {

// Bounds of the node's signed 16-bit int; to_node rejects any Python int outside them with a
// ValueError.
constexpr long MIN_INT = -32768;
constexpr long MAX_INT = 32767;

// Error messages show the repr cut to 60 characters: a longer repr keeps its first 57 and gains
// "...".
std::string shown(py::handle object) {
  std::string text = py::repr(object).cast<std::string>();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

[[noreturn]] void does_not_fit(const std::string& what, py::handle object, const std::string& why) {
  throw py::value_error(what + " " + shown(object) + " " + why);
}

// n counts bytes or items as `unit` says; exactly node::MAX_ITEMS is still accepted, one more is
// not.
void check_length(std::size_t n, const std::string& what, py::handle object, const char* unit) {
  if (n > node::MAX_ITEMS)
    does_not_fit(what, object, "is too long for the node: " + std::to_string(n) + " " + unit + ", at most 255");
}

// A node str holds bytes: text goes in as UTF-8.
std::string text_bytes(py::handle object) {
  // A bytearray is copied from its buffer with its reported size, so any zero bytes it holds are
  // kept.
  if (py::isinstance<py::bytearray>(object))
    return std::string(PyByteArray_AsString(object.ptr()), static_cast<std::size_t>(PyByteArray_Size(object.ptr())));
  return object.cast<std::string>();
}

}  // namespace

// Each branch either returns a value or throws; nested tuple items extend `what`, so an error deep
// inside reads like "x item 0 item 3".
sim::Value to_node(py::handle object, const std::string& what) {
  using sim::Value;
  if (object.is_none()) return Value::none();
  // Tested before int because a Python bool is also an int; the other order would turn True into
  // the integer 1.
  if (py::isinstance<py::bool_>(object)) return Value::boolean(object.cast<bool>());
  if (py::isinstance<py::int_>(object)) {
    // Larger than a long: out of range all the same.
    long long v = 0;
    try {
      v = object.cast<long long>();
    } catch (const py::cast_error&) {
      // One past MAX_INT, so the range check that follows rejects the value with the ordinary
      // message.
      v = MAX_INT + 1;
    }
    // E.g. 40000 and -32769 are rejected; -32768 and 32767 pass.
    if (v < MIN_INT || v > MAX_INT) does_not_fit(what, object, "does not fit the node's 16-bit int (-32768..32767)");
    return Value::integer(static_cast<std::int32_t>(v));
  }
  if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object) ||
      py::isinstance<py::bytearray>(object)) {
    std::string bytes = text_bytes(object);
    check_length(bytes.size(), what, object, "bytes");
    return Value::str(std::move(bytes));
  }
  if (py::isinstance<py::tuple>(object)) {
    const auto t = py::reinterpret_borrow<py::tuple>(object);
    // The length is checked before any item is converted, so an over-long tuple fails without
    // touching its items.
    check_length(t.size(), what, object, "items");
    std::vector<Value> items;
    items.reserve(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) items.push_back(to_node(t[k], what + " item " + std::to_string(k)));
    return Value::tuple(std::move(items));
  }
  // A list becomes a byte list: every item must be an int from 0 to 255, e.g. [1, 256] fails
  // naming item 1.
  if (py::isinstance<py::list>(object)) {
    const auto l = py::reinterpret_borrow<py::list>(object);
    check_length(l.size(), what, object, "items");
    std::vector<std::uint8_t> items;
    items.reserve(l.size());
    for (std::size_t k = 0; k < l.size(); ++k) {
      const py::handle item = l[k];
      const bool number = py::isinstance<py::int_>(item);
      // Starting at -1 makes both a non-int item and an int too large to cast fall into the
      // rejection below.
      long long v = -1;
      if (number) {
        try {
          v = item.cast<long long>();
        } catch (const py::cast_error&) {
        }
      }
      if (!number || v < 0 || v > 255)
        does_not_fit(what, object, "is no node byte list: item " + std::to_string(k) + " is not an int 0..255");
      items.push_back(static_cast<std::uint8_t>(v));
    }
    return Value::byte_list(std::move(items));
  }
  if (py::isinstance<Reference>(object)) {
    const auto& r = object.cast<const Reference&>();
    // The function number is narrowed to 16 bits, matching the width to_python reads it back with.
    if (r.kind == sim::Kind::Func) return Value::function(static_cast<std::uint16_t>(r.number));
    if (r.kind == sim::Kind::Builtin) return Value::builtin(r.number);
    // does_not_fit never returns, so an iterator does not fall through to the TypeError below.
    does_not_fit(what, object, "cannot be passed to the node (an iterator stays inside the node)");
  }
  throw py::type_error(what + " " + shown(object) + " has no node value: give an int, bool, None, str, bytes, " +
                       "tuple, list of ints 0..255, or a function or built-in the node returned");
}

// The first call does the real work; the second repeats the same checks only to throw with a label
// such as "argument 1 of f" for index 0. Exceptions other than ValueError and TypeError leave the
// first call unchanged.
sim::Value argument_to_node(py::handle object, std::size_t index, const std::string& function) {
  static const std::string unnamed;
  try {
    return to_node(object, unnamed);
  } catch (const py::value_error&) {
  } catch (const py::type_error&) {
  }
  return to_node(object, "argument " + std::to_string(index + 1) + " of " + function);  // throws, naming it
}

// Recursive for tuples; program supplies the names and notation text that Reference values carry.
py::object to_python(const sim::Value& v, const sim::Program& program) {
  using sim::Kind;
  switch (v.kind()) {
    case Kind::None: return py::none();
    case Kind::Bool: return py::bool_(v.num() != 0);
    case Kind::Int: return py::int_(v.num());
    case Kind::Str:
      // Only bytes that reads_as_text accepts become a str; anything else, e.g. a byte 0x01, comes
      // back as bytes.
      if (analysis::reads_as_text(v.str_bytes())) return py::str(v.str_bytes());
      return py::bytes(v.str_bytes());
    case Kind::Tuple: {
      const auto& items = v.tuple_items();
      py::tuple t(items.size());
      for (std::size_t k = 0; k < items.size(); ++k) t[k] = to_python(items[k], program);
      return t;
    }
    case Kind::ByteList: {
      py::list l;
      for (auto b : v.list_items()) l.append(py::int_(b));
      return l;
    }
    case Kind::Func:
      return py::cast(Reference{Kind::Func, v.num(), program.function_name(static_cast<std::uint16_t>(v.num())),
                                sim::notation(v, program)});
    case Kind::Builtin:
      return py::cast(Reference{Kind::Builtin, v.num(), program.builtin_name(v.num()), sim::notation(v, program)});
    // Iterators and any other kind get number 0 and the name "iterator"; to_node refuses to take
    // them back.
    default: return py::cast(Reference{v.kind(), 0, "iterator", sim::notation(v, program)});
  }
}

void bind_values(py::module_& m) {
  py::class_<Reference>(m, "Reference",
                        "A function, built-in or iterator value of the node. It prints as the analyser's "
                        "notation; a function or built-in may be passed back to the node.")
      .def_property_readonly(
          "kind",
          [](const Reference& r) {
            // Any kind other than function or built-in is reported as "iterator".
            return r.kind == sim::Kind::Func ? "function" : r.kind == sim::Kind::Builtin ? "builtin" : "iterator";
          },
          "'function', 'builtin' or 'iterator'.")
      .def_readonly("number", &Reference::number, "The function's node offset or the built-in's number.")
      .def_readonly("name", &Reference::name, "The name the image (or its debug information) gives it.")
      .def("__repr__", [](const Reference& r) { return r.text; })
      .def("__str__", [](const Reference& r) { return r.text; })
      .def("__eq__",
           [](const Reference& a, py::object b) {
             if (!py::isinstance<Reference>(b)) return false;
             const auto& r = b.cast<const Reference&>();
             // Equality ignores name and text; an iterator never equals anything, not even itself.
             return a.kind == r.kind && a.number == r.number && a.kind != sim::Kind::Iter;
           })
      .def("__hash__", [](const Reference& r) { return py::hash(py::make_tuple(static_cast<int>(r.kind), r.number)); });
}

}  // namespace kivo::python
